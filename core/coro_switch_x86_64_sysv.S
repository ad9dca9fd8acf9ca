/* Context switch of the stack-copying coroutine for x86-64 under the System V ABI.
 *
 * The System V ABI gives a callee no argument area above its return address, so the slice
 * runs from the yield's stack pointer (after its register pushes) up to and including the
 * return address of the call that entered the decoder: those are all the live bytes of the
 * suspended decode. Nothing below the stack pointer is live at a call, so the red zone never
 * needs saving. Both slice copies are done here, with the stack pointer already below the
 * slice, so that no instrumented copy routine reads the decoder's frames and no byte is ever
 * written below the stack pointer.
 *
 * Every routine carries call-frame information, so that a debugger's backtrace from inside
 * the decoder runs on through coro_start and coro_resume into the driver. The file carries no
 * shadow-stack property: returns into a copied-back slice do not match a hardware shadow
 * stack, so the programs must never be marked as compatible with one. */

#include "codec_state_layout.h"

/* Copies the slice: rcx bytes from rsi to rdi, rcx a nonzero multiple of 8 since both ends of
 * the slice are stack-pointer values. Word moves beat rep movsb's start-up cost on slices of a
 * few hundred bytes, and the extractor copies one for nearly every byte it tries. Clobbers
 * rax, rcx, rsi and rdi. */
.macro copy_slice
    shrq    $3, %rcx
1:
    movq    (%rsi), %rax
    movq    %rax, (%rdi)
    addq    $8, %rsi
    addq    $8, %rdi
    decq    %rcx
    jnz     1b
.endm

/* One push with its call-frame note. */
.macro push_noted reg
    push    \reg
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset \reg, 0
.endm

.macro pop_noted reg
    pop     \reg
    .cfi_adjust_cfa_offset -8
    .cfi_restore \reg
.endm

/* The registers that a called routine must preserve for its caller. Each side of a switch
 * pushes them before it leaves and pops them when it is switched back to. */
.macro push_preserved
    push_noted %rbx
    push_noted %rbp
    push_noted %r12
    push_noted %r13
    push_noted %r14
    push_noted %r15
.endm

.macro pop_preserved
    pop_noted %r15
    pop_noted %r14
    pop_noted %r13
    pop_noted %r12
    pop_noted %rbp
    pop_noted %rbx
.endm

    .text

/* uint32_t coro_resume(codec_state* s, coro_entry entry) */
    .globl  coro_resume
    .type   coro_resume, @function
    .p2align 4
coro_resume:
    .cfi_startproc
    push_preserved
    push    %rdi                            /* the record, for the way back */
    .cfi_adjust_cfa_offset 8
    .cfi_remember_state
    leaq    .Lresume_back(%rip), %rax
    movq    %rax, CODEC_CALLER_CTX+CTX_PC(%rdi)
    movq    %rsp, CODEC_CALLER_CTX+CTX_SP(%rdi)
    cmpl    $0, CODEC_STATUS(%rdi)
    jne     .Lresume_continue
    call    coro_start                      /* rsp is 16-byte aligned here */
.Lstart_return:
    ud2
.Lresume_continue:
    movq    %rsp, %rbp                      /* the frame, while rsp leaves it */
    .cfi_def_cfa_register %rbp
    movq    CODEC_STACK_TOP(%rdi), %rcx
    cmpq    %rcx, %rsp                      /* this frame must lie wholly above the slice */
    jb      .Lresume_fault
    movq    CODEC_SAVED_SP(%rdi), %rax
    movq    %rcx, %r9
    subq    %rax, %rcx                      /* slice length */
    cmpq    $CODEC_STACK_SAVE_SIZE, %rcx
    ja      .Lresume_fault
    movq    CODEC_CORO_CTX+CTX_PC(%rdi), %rdx
    movq    CODEC_CORO_CTX+CTX_SP(%rdi), %r8
    leaq    CODEC_STACK_SAVE(%rdi), %rsi
    movq    %rax, %rsp                      /* below the slice before it is written back */
    /* Resumed from the depth that began the decode, coro_start's return address is put back
     * where its call left it (the driver's calls may have overwritten it), so a backtrace
     * from the decoder still reaches this frame. */
    addq    $CORO_STACK_GAP+8, %r9
    cmpq    %r9, %rbp
    jne     1f
    leaq    .Lstart_return(%rip), %r9
    movq    %r9, -8(%rbp)
1:
    movq    %rax, %rdi
    copy_slice
    movq    %r8, %rsp
    jmp     *%rdx                           /* into the suspended coro_yield */
.Lresume_back:
    .cfi_restore_state
    .cfi_remember_state
#if defined(__SANITIZE_ADDRESS__) || defined(KIT_ASAN)
    /* The decoder's frames now live in stack_save, but the sanitizer still marks their
     * redzones on the stack; clear those marks so the driver's own calls can use the region. */
    movq    (%rsp), %rax                    /* rsp is 16-byte aligned here */
    movq    CODEC_SAVED_SP(%rax), %rdi
    movq    CODEC_STACK_TOP(%rax), %rsi
    subq    %rdi, %rsi
    call    __asan_unpoison_memory_region@PLT
#endif
    pop     %rdi
    .cfi_adjust_cfa_offset -8
    movl    CODEC_STATUS(%rdi), %eax
    pop_preserved
    ret
.Lresume_fault:
    .cfi_restore_state
    .cfi_def_cfa_register %rbp
    andq    $-16, %rsp
    call    abort@PLT
    .cfi_endproc
    .size   coro_resume, .-coro_resume

/* void coro_start(codec_state* s, coro_entry entry): never returns. */
    .globl  coro_start
    .type   coro_start, @function
    .p2align 4
coro_start:
    .cfi_startproc
    /* Touch the gap a page at a time from the top down, so that a guard page below the stack
     * is always hit rather than jumped over. A decode that starts where the last one started
     * finds those pages touched already: the extractor starts one at nearly every input byte
     * it tries, so the probe is skipped then. */
    /* rsp itself steps down, so that no byte is written below it; the frame is told by the
     * entry's stack pointer, kept in r11, meanwhile. */
    movq    %rsp, %r11
    .cfi_def_cfa_register %r11
    leaq    -CORO_STACK_GAP(%rsp), %rax
    cmpq    %rax, CODEC_STACK_TOP(%rdi)
    je      .Lstart_probed
.Lstart_probe:
    subq    $CORO_PROBE_STEP, %rsp
    cmpq    %rax, %rsp
    jbe     .Lstart_probed
    movq    $0, (%rsp)
    jmp     .Lstart_probe
.Lstart_probed:
    movq    %rax, %rsp                      /* 16-byte aligned: the gap is 8 mod 16 */
    .cfi_def_cfa %rsp, CORO_STACK_GAP+8
    movq    $0, (%rsp)
    movq    %rsp, CODEC_STACK_TOP(%rdi)     /* the entry call's return address lies just below */
    call    *%rsi
    ud2
    .cfi_endproc
    .size   coro_start, .-coro_start

/* void coro_yield(codec_state* s, uint32_t code) */
    .globl  coro_yield
    .type   coro_yield, @function
    .p2align 4
coro_yield:
    .cfi_startproc
    push_preserved
    .cfi_remember_state
    movq    %rsp, CODEC_SAVED_SP(%rdi)
    leaq    .Lyield_back(%rip), %rax
    movq    %rax, CODEC_CORO_CTX+CTX_PC(%rdi)
    movq    %rsp, CODEC_CORO_CTX+CTX_SP(%rdi)
    movl    %esi, CODEC_STATUS(%rdi)
    movq    CODEC_STACK_TOP(%rdi), %rcx
    subq    %rsp, %rcx                      /* slice length */
    cmpq    $CODEC_STACK_SAVE_SIZE, %rcx    /* unsigned: also catches a slice above stack_top */
    ja      .Lyield_overflow
    movq    %rdi, %rdx
    movq    %rsp, %rsi
    leaq    CODEC_STACK_SAVE(%rdi), %rdi
    copy_slice
    movq    CODEC_CALLER_CTX+CTX_SP(%rdx), %rsp
    jmp     *CODEC_CALLER_CTX+CTX_PC(%rdx)  /* the pending coro_resume returns */
.Lyield_back:
    pop_preserved
    ret
.Lyield_overflow:
    .cfi_restore_state
    movq    %rsp, %rbp
    .cfi_def_cfa_register %rbp
    andq    $-16, %rsp
    call    abort@PLT
    .cfi_endproc
    .size   coro_yield, .-coro_yield

    .section .note.GNU-stack,"",@progbits
