/* Context switch of the stack-copying coroutine for AArch64 under AAPCS64.
 *
 * AAPCS64 passes the return address in x30 and gives a callee no argument area above its
 * frame, and there is no red zone: nothing below sp is live. So the slice runs from sp inside
 * the yield (after its saves) up to sp at the call that entered the decoder, which the
 * decoder's frame records (its own x29 and x30) lie just below. sp stays 16-byte aligned, so
 * the slice is a whole number of 16-byte pairs. Both slice copies are done here, with sp
 * already below the slice, so that no byte is ever written below sp.
 *
 * Every routine carries call-frame information, so that a debugger's backtrace from inside
 * the decoder runs on through coro_start and coro_resume into the driver. The file carries no
 * branch-protection or guarded-control-stack property: returns into a copied-back slice do
 * not match a hardware shadow stack, so the programs must never be marked as using one. */

#include "codec_state_layout.h"

/* A frame of the switch: the frame record (x29, x30), x19-x28, d8-d15, the record pointer and
 * a pad word, 16-byte aligned. */
#define FRAME_SIZE 176
#define FRAME_X19 16
#define FRAME_D8 96
#define FRAME_STATE 160

/* Copies the slice: x13 bytes from x16 to x12, x13 a nonzero multiple of 16. Clobbers x12,
 * x13, x14, x15 and x16, so the continuation is held in x10 and x11. */
.macro copy_slice
1:
    ldp     x14, x15, [x16], #16
    stp     x14, x15, [x12], #16
    subs    x13, x13, #16
    b.ne    1b
.endm

/* Saves the frame record and every register that a called routine must preserve, with their
 * call-frame notes; x29 then points at the frame record, as in a compiled frame. */
.macro save_preserved
    stp     x29, x30, [sp, #-FRAME_SIZE]!
    .cfi_def_cfa_offset FRAME_SIZE
    .cfi_offset x29, -FRAME_SIZE
    .cfi_offset x30, -FRAME_SIZE+8
    mov     x29, sp
    .cfi_def_cfa_register x29
    stp     x19, x20, [sp, #FRAME_X19]
    stp     x21, x22, [sp, #FRAME_X19+16]
    stp     x23, x24, [sp, #FRAME_X19+32]
    stp     x25, x26, [sp, #FRAME_X19+48]
    stp     x27, x28, [sp, #FRAME_X19+64]
    .cfi_offset x19, -FRAME_SIZE+FRAME_X19
    .cfi_offset x20, -FRAME_SIZE+FRAME_X19+8
    .cfi_offset x21, -FRAME_SIZE+FRAME_X19+16
    .cfi_offset x22, -FRAME_SIZE+FRAME_X19+24
    .cfi_offset x23, -FRAME_SIZE+FRAME_X19+32
    .cfi_offset x24, -FRAME_SIZE+FRAME_X19+40
    .cfi_offset x25, -FRAME_SIZE+FRAME_X19+48
    .cfi_offset x26, -FRAME_SIZE+FRAME_X19+56
    .cfi_offset x27, -FRAME_SIZE+FRAME_X19+64
    .cfi_offset x28, -FRAME_SIZE+FRAME_X19+72
    stp     d8, d9, [sp, #FRAME_D8]
    stp     d10, d11, [sp, #FRAME_D8+16]
    stp     d12, d13, [sp, #FRAME_D8+32]
    stp     d14, d15, [sp, #FRAME_D8+48]
.endm

/* Restores what save_preserved saved; sp must be where save_preserved left it. */
.macro restore_preserved
    ldp     d8, d9, [sp, #FRAME_D8]
    ldp     d10, d11, [sp, #FRAME_D8+16]
    ldp     d12, d13, [sp, #FRAME_D8+32]
    ldp     d14, d15, [sp, #FRAME_D8+48]
    ldp     x19, x20, [sp, #FRAME_X19]
    ldp     x21, x22, [sp, #FRAME_X19+16]
    ldp     x23, x24, [sp, #FRAME_X19+32]
    ldp     x25, x26, [sp, #FRAME_X19+48]
    ldp     x27, x28, [sp, #FRAME_X19+64]
    ldp     x29, x30, [sp], #FRAME_SIZE
.endm

    .text

/* uint32_t coro_resume(codec_state* s, coro_entry entry) */
    .globl  coro_resume
    .type   coro_resume, %function
    .p2align 4
coro_resume:
    .cfi_startproc
    save_preserved
    str     x0, [sp, #FRAME_STATE]          /* the record, for the way back */
    adr     x9, .Lresume_back
    mov     x10, sp
    stp     x9, x10, [x0, #CODEC_CALLER_CTX]
    ldr     w9, [x0, #CODEC_STATUS]
    cbnz    w9, .Lresume_continue
    bl      coro_start
.Lstart_return:
    brk     #0
.Lresume_continue:
    ldr     x9, [x0, #CODEC_STACK_TOP]
    mov     x10, sp
    cmp     x10, x9                         /* this frame must lie wholly above the slice */
    b.lo    .Lresume_fault
    ldr     x12, [x0, #CODEC_SAVED_SP]
    sub     x13, x9, x12                    /* slice length */
    cmp     x13, #CODEC_STACK_SAVE_SIZE
    b.hi    .Lresume_fault
    ldp     x10, x11, [x0, #CODEC_CORO_CTX]
    add     x16, x0, #CODEC_STACK_SAVE
    mov     sp, x12                         /* below the slice before it is written back */
    /* Resumed from the depth that began the decode, coro_start's frame record is put back
     * where it first stood (the driver's calls may have overwritten it), so a backtrace from
     * the decoder still reaches this frame. */
    add     x9, x9, #CORO_STACK_GAP
    add     x9, x9, #16
    cmp     x9, x29
    b.ne    1f
    adr     x9, .Lstart_return
    stp     x29, x9, [x29, #-16]
1:
    copy_slice
    mov     sp, x11
    br      x10                             /* into the suspended coro_yield */
.Lresume_back:
    mov     x29, sp                         /* x29 came from the yield's side */
    ldr     x0, [sp, #FRAME_STATE]
    ldr     w0, [x0, #CODEC_STATUS]
    restore_preserved
    .cfi_def_cfa sp, 0
    .cfi_restore x29
    .cfi_restore x30
    ret
.Lresume_fault:
    .cfi_def_cfa x29, FRAME_SIZE
    and     x9, x10, #-16
    mov     sp, x9
    bl      abort
    .cfi_endproc
    .size   coro_resume, .-coro_resume

/* void coro_start(codec_state* s, coro_entry entry): never returns. */
    .globl  coro_start
    .type   coro_start, %function
    .p2align 4
coro_start:
    .cfi_startproc
    stp     x29, x30, [sp, #-16]!
    .cfi_def_cfa_offset 16
    .cfi_offset x29, -16
    .cfi_offset x30, -8
    mov     x29, sp
    .cfi_def_cfa_register x29
    /* Touch the gap a page at a time from the top down, so that a guard page below the stack
     * is always hit rather than jumped over. A decode that starts where the last one started
     * finds those pages touched already: the extractor starts one at nearly every input byte
     * it tries, so the probe is skipped then. */
    sub     x9, sp, #CORO_STACK_GAP
    ldr     x10, [x0, #CODEC_STACK_TOP]
    cmp     x10, x9
    b.eq    .Lstart_probed
.Lstart_probe:                              /* sp steps down: nothing is written below it */
    sub     sp, sp, #CORO_PROBE_STEP
    mov     x10, sp
    cmp     x10, x9
    b.ls    .Lstart_probed
    str     xzr, [sp]
    b       .Lstart_probe
.Lstart_probed:
    mov     sp, x9
    str     xzr, [sp]
    str     x9, [x0, #CODEC_STACK_TOP]      /* the decoder's frame record lies just below */
    blr     x1
    brk     #1
    .cfi_endproc
    .size   coro_start, .-coro_start

/* void coro_yield(codec_state* s, uint32_t code) */
    .globl  coro_yield
    .type   coro_yield, %function
    .p2align 4
coro_yield:
    .cfi_startproc
    save_preserved
    mov     x9, sp
    str     x9, [x0, #CODEC_SAVED_SP]
    adr     x10, .Lyield_back
    stp     x10, x9, [x0, #CODEC_CORO_CTX]
    str     w1, [x0, #CODEC_STATUS]
    ldr     x13, [x0, #CODEC_STACK_TOP]
    sub     x13, x13, x9                    /* slice length */
    cmp     x13, #CODEC_STACK_SAVE_SIZE     /* unsigned: also catches a slice above stack_top */
    b.hi    .Lyield_overflow
    mov     x16, x9
    add     x12, x0, #CODEC_STACK_SAVE
    ldp     x10, x11, [x0, #CODEC_CALLER_CTX]
    copy_slice
    mov     sp, x11
    br      x10                             /* the pending coro_resume returns */
.Lyield_back:
    mov     x29, sp                         /* x29 came from the resume's side */
    restore_preserved
    .cfi_def_cfa sp, 0
    .cfi_restore x29
    .cfi_restore x30
    ret
.Lyield_overflow:
    .cfi_def_cfa x29, FRAME_SIZE
    bl      abort
    .cfi_endproc
    .size   coro_yield, .-coro_yield

    .section .note.GNU-stack,"",%progbits
