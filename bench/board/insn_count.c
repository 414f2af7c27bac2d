/* A QEMU TCG plugin for qemu-user: counts the guest instructions that the
 * emulated processor executes, over all threads of the program, and prints
 * the total at exit ("insns N" on the plugin's output, qemu's stderr).
 * With the argument mark=NUM it also takes the count at every system call
 * NUM that the program makes, and prints how many marks there were, the
 * counts at the first and the last, and the largest step between two
 * ("marks N first F last L worst W"): a program that marks each unit of work
 * gets the cost of its dearest one.
 * Built for the host by bench/board/measure; needs a qemu-user built with
 * plugins (Debian's dynamic qemu-arm, not qemu-arm-static).
 *
 * Only the few entry points of the plugin API that are used are declared
 * here (QEMU 7.2, plugin API version 1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
typedef struct qemu_info_t qemu_info_t;

enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS = 0 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);

extern void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
extern void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *tb, qemu_plugin_vcpu_udata_cb_t cb,
                                                 enum qemu_plugin_cb_flags flags, void *userdata);
extern size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_vcpu_syscall_cb_t)(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num, uint64_t a1,
                                              uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
                                              uint64_t a7, uint64_t a8);
extern void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_syscall_cb_t cb);
extern void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
extern void qemu_plugin_outs(const char *string);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t executed;
static int64_t mark_call = -1;
/* Marks come from one thread of the program; only that thread touches these. */
static uint64_t marks, first_mark, last_mark, worst_step;

/* Called before every run of a translated block; guest threads run on host
 * threads of their own, so the sum is atomic. */
static void block_ran(unsigned int vcpu_index, void *userdata)
{
    (void)vcpu_index;
    __atomic_fetch_add(&executed, (uint64_t)(uintptr_t)userdata, __ATOMIC_RELAXED);
}

static void block_translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_cb(tb, block_ran, QEMU_PLUGIN_CB_NO_REGS,
                                         (void *)(uintptr_t)qemu_plugin_tb_n_insns(tb));
}

static void syscall_made(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num, uint64_t a1, uint64_t a2,
                         uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8)
{
    uint64_t now;
    (void)id, (void)vcpu_index, (void)a1, (void)a2, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    if (num != mark_call)
        return;
    now = __atomic_load_n(&executed, __ATOMIC_RELAXED);
    if (marks == 0)
        first_mark = now;
    else if (now - last_mark > worst_step)
        worst_step = now - last_mark;
    last_mark = now;
    ++marks;
}

static void at_exit(qemu_plugin_id_t id, void *userdata)
{
    char line[64];
    (void)id;
    (void)userdata;
    snprintf(line, sizeof line, "insns %llu\n", (unsigned long long)__atomic_load_n(&executed, __ATOMIC_RELAXED));
    qemu_plugin_outs(line);
    if (mark_call >= 0) {
        char more[160];
        snprintf(more, sizeof more, "marks %llu first %llu last %llu worst %llu\n", (unsigned long long)marks,
                 (unsigned long long)first_mark, (unsigned long long)last_mark, (unsigned long long)worst_step);
        qemu_plugin_outs(more);
    }
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
                                                               int argc, char **argv)
{
    int i;
    (void)info;
    for (i = 0; i < argc; ++i)
        if (strncmp(argv[i], "mark=", 5) == 0)
            mark_call = strtoll(argv[i] + 5, NULL, 10);
    qemu_plugin_register_vcpu_tb_trans_cb(id, block_translated);
    if (mark_call >= 0)
        qemu_plugin_register_vcpu_syscall_cb(id, syscall_made);
    qemu_plugin_register_atexit_cb(id, at_exit, NULL);
    return 0;
}
