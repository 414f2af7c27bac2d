/* A QEMU TCG plugin for qemu-user (ARM guests): counts the executed guest
 * instructions by the classes whose cycle costs differ on the ARM926EJ-S,
 * and prints the counts and the core cycles they take at the least and at
 * the most by that core's instruction timings, with memory that never
 * waits ("mix ..." and "cycles MIN MAX" on the plugin's output).
 * Counters are plain inline additions: meant for one-threaded programs such
 * as mp3d-decode (bench/board/measure). */
#include <stdio.h>

#include "qemu_plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = 1;

enum {
    ALU, MUL, LONG_MUL, DSP_MUL, LOAD, LOAD_BH, STORE, LDM, LDM_REGS, STM, STM_REGS, BRANCH, BRANCH_COND, THUMB,
    CLASSES
};
static const char *const kNames[CLASSES] = {"alu", "mul", "long_mul", "dsp_mul", "load", "load_bh", "store",
                                            "ldm", "ldm_regs", "stm", "stm_regs", "branch", "branch_cond",
                                            "thumb"};
static uint64_t counts[CLASSES];

/* Per instruction (LDM/STM: per register moved): least and most cycles on
 * the ARM9EJ-S core. The most adds the interlock when the next instruction
 * needs a loaded or multiplied value, and counts every conditional branch
 * as taken (the pipeline refills: 3 cycles). */
static const unsigned kLeast[CLASSES] = {1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 1};
static const unsigned kMost[CLASSES] = {1, 3, 4, 2, 2, 3, 1, 2, 1, 1, 1, 3, 3, 2};

static int writes_pc(uint32_t insn) { return ((insn >> 12) & 0xF) == 15; }

static int classify(uint32_t insn, uint64_t *regs)
{
    const int cond = (int)(insn >> 28) != 0xE;
    *regs = 0;
    if ((insn >> 28) == 0xF)
        return ((insn >> 25) & 7) == 5 ? BRANCH : ALU; /* BLX immediate; PLD and the like */
    switch ((insn >> 25) & 7) {
    case 0:
        if ((insn & 0x0FC000F0) == 0x00000090)
            return MUL;
        if ((insn & 0x0F8000F0) == 0x00800090)
            return LONG_MUL;
        if ((insn & 0x0F900090) == 0x01000080)
            return DSP_MUL;
        if ((insn & 0x0FFFFFD0) == 0x012FFF10)
            return cond ? BRANCH_COND : BRANCH; /* BX, BLX register */
        if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0)
            return (insn & (1u << 20)) ? LOAD_BH : STORE;
        /* data processing with a register operand, as below */
        __attribute__((fallthrough));
    case 1:
        if (writes_pc(insn) && ((insn >> 23) & 3) != 2)
            return cond ? BRANCH_COND : BRANCH;
        return ALU;
    case 2:
    case 3:
        if (((insn >> 25) & 7) == 3 && (insn & 0x10))
            return ALU; /* media space, undefined on v5 */
        if (!(insn & (1u << 20)))
            return STORE;
        if (writes_pc(insn))
            return cond ? BRANCH_COND : BRANCH;
        return (insn & (1u << 22)) ? LOAD_BH : LOAD;
    case 4:
        *regs = (uint64_t)__builtin_popcount(insn & 0xFFFF);
        return (insn & (1u << 20)) ? LDM : STM;
    case 5:
        return cond ? BRANCH_COND : BRANCH;
    default:
        return ALU; /* coprocessor, SWI */
    }
}

static void block_translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    for (size_t i = 0; i < qemu_plugin_tb_n_insns(tb); ++i) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        uint64_t regs = 0;
        int c = THUMB;
        if (qemu_plugin_insn_size(insn) == 4) {
            const unsigned char *b = qemu_plugin_insn_data(insn);
            c = classify((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24, &regs);
        }
        qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &counts[c], 1);
        if (c == LDM || c == STM)
            qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                       &counts[c == LDM ? LDM_REGS : STM_REGS], regs);
    }
}

static void at_exit(qemu_plugin_id_t id, void *userdata)
{
    char line[512];
    size_t at = 0;
    uint64_t insns = 0, least = 0, most = 0;
    (void)id;
    (void)userdata;
    at += (size_t)snprintf(line, sizeof line, "mix");
    for (int c = 0; c < CLASSES; ++c) {
        at += (size_t)snprintf(line + at, sizeof line - at, " %s %llu", kNames[c], (unsigned long long)counts[c]);
        if (c != LDM_REGS && c != STM_REGS)
            insns += counts[c];
        /* LDM/STM take a cycle a register (at least one), their own count
         * stands for the extra cycle the most adds. */
        if (c == LDM || c == STM) {
            most += c == LDM ? counts[c] : 0;
            continue;
        }
        least += counts[c] * kLeast[c];
        most += counts[c] * kMost[c];
    }
    snprintf(line + at, sizeof line - at, "\ninsns %llu cycles %llu %llu\n", (unsigned long long)insns,
             (unsigned long long)least, (unsigned long long)most);
    qemu_plugin_outs(line);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    (void)info;
    (void)argc;
    (void)argv;
    qemu_plugin_register_vcpu_tb_trans_cb(id, block_translated);
    qemu_plugin_register_atexit_cb(id, at_exit, NULL);
    return 0;
}
