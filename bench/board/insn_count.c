/* A QEMU TCG plugin for qemu-user: counts the guest instructions that the
 * emulated processor executes, over all threads of the program, and prints
 * the total at exit ("insns N" on the plugin's output, qemu's stderr).
 * Built for the host by bench/board/measure; needs a qemu-user built with
 * plugins (Debian's dynamic qemu-arm, not qemu-arm-static).
 *
 * Options (-plugin insn_count.so,log=FILE,every=MS,mark=SYMBOL), for
 * counting windows of time in a program that runs on:
 *   log=FILE     where the lines below go (needed by the other two)
 *   every=MS     a line "t <unix ms> <count>" every MS milliseconds
 *   mark=SYMBOL  a line "m <unix ms> <count> <i>" each time the function
 *                of that (mangled) symbol is entered, i counting the mark=
 *                options from 0 (up to 8); the main program must keep its
 *                symbol table
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qemu_plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t executed;
static FILE *log_file;
static unsigned every_ms;
#define MAX_MARKS 8
static const char *mark_symbol[MAX_MARKS];
static uint64_t mark_vaddr[MAX_MARKS]; /* 0 until the function's first block is translated */
static int marks;

static uint64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static void log_line(char kind, int mark)
{
    /* stdio locks the stream, so lines from several threads stay whole. */
    if (mark < 0)
        fprintf(log_file, "%c %llu %llu\n", kind, (unsigned long long)now_ms(),
                (unsigned long long)__atomic_load_n(&executed, __ATOMIC_RELAXED));
    else
        fprintf(log_file, "%c %llu %llu %d\n", kind, (unsigned long long)now_ms(),
                (unsigned long long)__atomic_load_n(&executed, __ATOMIC_RELAXED), mark);
    fflush(log_file);
}

/* Called before every run of a translated block; guest threads run on host
 * threads of their own, so the sum is atomic. */
static void block_ran(unsigned int vcpu_index, void *userdata)
{
    (void)vcpu_index;
    __atomic_fetch_add(&executed, (uint64_t)(uintptr_t)userdata, __ATOMIC_RELAXED);
}

static void mark_ran(unsigned int vcpu_index, void *userdata)
{
    (void)vcpu_index;
    log_line('m', (int)(uintptr_t)userdata);
}

static void block_translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    if (marks) {
        const uint64_t vaddr = qemu_plugin_tb_vaddr(tb);
        const char *sym = NULL;
        for (int i = 0; i < marks; ++i) {
            if (__atomic_load_n(&mark_vaddr[i], __ATOMIC_RELAXED) == 0) {
                /* A function is first run from its entry, so its first
                 * block translated starts there. */
                if (!sym)
                    sym = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
                if (sym && strcmp(sym, mark_symbol[i]) == 0)
                    __atomic_store_n(&mark_vaddr[i], vaddr, __ATOMIC_RELAXED);
            }
            if (vaddr == __atomic_load_n(&mark_vaddr[i], __ATOMIC_RELAXED))
                qemu_plugin_register_vcpu_tb_exec_cb(tb, mark_ran, QEMU_PLUGIN_CB_NO_REGS, (void *)(uintptr_t)i);
        }
    }
    qemu_plugin_register_vcpu_tb_exec_cb(tb, block_ran, QEMU_PLUGIN_CB_NO_REGS,
                                         (void *)(uintptr_t)qemu_plugin_tb_n_insns(tb));
}

static void *sampler(void *arg)
{
    const struct timespec pause = {(time_t)(every_ms / 1000), (long)(every_ms % 1000) * 1000000L};
    (void)arg;
    for (;;) {
        log_line('t', -1);
        nanosleep(&pause, NULL);
    }
    return NULL;
}

static void at_exit(qemu_plugin_id_t id, void *userdata)
{
    char line[64];
    (void)id;
    (void)userdata;
    snprintf(line, sizeof line, "insns %llu\n", (unsigned long long)__atomic_load_n(&executed, __ATOMIC_RELAXED));
    qemu_plugin_outs(line);
    if (log_file)
        log_line('t', -1);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
                                                               int argc, char **argv)
{
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "log=", 4) == 0) {
            log_file = fopen(argv[i] + 4, "w");
            if (!log_file) {
                fprintf(stderr, "insn_count: cannot write %s\n", argv[i] + 4);
                return -1;
            }
        } else if (strncmp(argv[i], "every=", 6) == 0) {
            every_ms = (unsigned)strtoul(argv[i] + 6, NULL, 10);
        } else if (strncmp(argv[i], "mark=", 5) == 0) {
            if (marks == MAX_MARKS) {
                fprintf(stderr, "insn_count: more than %d mark= options\n", MAX_MARKS);
                return -1;
            }
            mark_symbol[marks++] = strdup(argv[i] + 5);
        } else {
            fprintf(stderr, "insn_count: unknown option %s (log=, every=, mark=)\n", argv[i]);
            return -1;
        }
    }
    if ((every_ms || marks) && !log_file) {
        fprintf(stderr, "insn_count: every= and mark= need log=FILE\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, block_translated);
    qemu_plugin_register_atexit_cb(id, at_exit, NULL);
    if (every_ms) {
        pthread_t t;
        if (pthread_create(&t, NULL, sampler, NULL) != 0) {
            fprintf(stderr, "insn_count: no sampling thread\n");
            return -1;
        }
        pthread_detach(t);
    }
    return 0;
}
