/* Context switch of the stack-copying coroutine for x86-64 under the Microsoft x64 convention.
 *
 * Every call here reserves a 32-byte home area for its callee just above the return address.
 * So the slice ends 32 bytes above coro_start's stack pointer, taking in the decoder's home
 * area with its return address, and begins 32 bytes above the yield's stack pointer: below
 * that lies the home area that the yield reserves for the calls it makes (only abort, on a
 * broken limit), which holds nothing live. The stack grows by a guard page, so the gap is
 * touched page by page from the top down before it is used. Both slice copies are done here,
 * with rsp already below the slice, so that no byte is ever written below rsp.
 *
 * The routines carry the platform's unwind information, so that a debugger's backtrace from
 * inside the decoder runs on through coro_start and coro_resume into the driver. */

#include "codec_state_layout.h"

/* The saves of each side: eight general registers pushed, then xmm6-xmm15 in an aligned area
 * above the home area. Entered 8 mod 16, the pushes keep rsp 8 mod 16, so each frame size is
 * 8 mod 16 to leave rsp aligned. */
#define XMM_AREA 160
#define RESUME_FRAME 216 /* home area, the record pointer, pad, xmm area, pad */
#define RESUME_STATE 32
#define RESUME_XMM 48
#define YIELD_FRAME 200 /* home area, xmm area, pad */
#define YIELD_XMM 32

/* Copies the slice: rcx bytes from rsi to rdi, rcx a nonzero multiple of 8. Clobbers rax,
 * rcx, rsi and rdi. */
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

.macro push_noted reg
    push    \reg
    .seh_pushreg \reg
.endm

/* The registers that a called routine must preserve for its caller. */
.macro save_preserved frame, xmm
    push_noted %rbx
    push_noted %rbp
    push_noted %rdi
    push_noted %rsi
    push_noted %r12
    push_noted %r13
    push_noted %r14
    push_noted %r15
    subq    $\frame, %rsp
    .seh_stackalloc \frame
    movaps  %xmm6, \xmm(%rsp)
    .seh_savexmm %xmm6, \xmm
    movaps  %xmm7, \xmm+16(%rsp)
    .seh_savexmm %xmm7, \xmm+16
    movaps  %xmm8, \xmm+32(%rsp)
    .seh_savexmm %xmm8, \xmm+32
    movaps  %xmm9, \xmm+48(%rsp)
    .seh_savexmm %xmm9, \xmm+48
    movaps  %xmm10, \xmm+64(%rsp)
    .seh_savexmm %xmm10, \xmm+64
    movaps  %xmm11, \xmm+80(%rsp)
    .seh_savexmm %xmm11, \xmm+80
    movaps  %xmm12, \xmm+96(%rsp)
    .seh_savexmm %xmm12, \xmm+96
    movaps  %xmm13, \xmm+112(%rsp)
    .seh_savexmm %xmm13, \xmm+112
    movaps  %xmm14, \xmm+128(%rsp)
    .seh_savexmm %xmm14, \xmm+128
    movaps  %xmm15, \xmm+144(%rsp)
    .seh_savexmm %xmm15, \xmm+144
    .seh_endprologue
.endm

.macro restore_preserved frame, xmm
    movaps  \xmm(%rsp), %xmm6
    movaps  \xmm+16(%rsp), %xmm7
    movaps  \xmm+32(%rsp), %xmm8
    movaps  \xmm+48(%rsp), %xmm9
    movaps  \xmm+64(%rsp), %xmm10
    movaps  \xmm+80(%rsp), %xmm11
    movaps  \xmm+96(%rsp), %xmm12
    movaps  \xmm+112(%rsp), %xmm13
    movaps  \xmm+128(%rsp), %xmm14
    movaps  \xmm+144(%rsp), %xmm15
    addq    $\frame, %rsp
    pop     %r15
    pop     %r14
    pop     %r13
    pop     %r12
    pop     %rsi
    pop     %rdi
    pop     %rbp
    pop     %rbx
.endm

    .text

/* uint32_t coro_resume(codec_state* s, coro_entry entry) */
    .globl  coro_resume
    .def    coro_resume; .scl 2; .type 32; .endef
    .p2align 4
coro_resume:
    .seh_proc coro_resume
    save_preserved RESUME_FRAME, RESUME_XMM
    movq    %rcx, RESUME_STATE(%rsp)        /* the record, for the way back */
    leaq    .Lresume_back(%rip), %rax
    movq    %rax, CODEC_CALLER_CTX+CTX_PC(%rcx)
    movq    %rsp, CODEC_CALLER_CTX+CTX_SP(%rcx)
    cmpl    $0, CODEC_STATUS(%rcx)
    jne     .Lresume_continue
    call    coro_start                      /* rsp is aligned, the home area below is free */
.Lstart_return:
    ud2
.Lresume_continue:
    movq    CODEC_STACK_TOP(%rcx), %r8
    cmpq    %r8, %rsp                       /* this frame must lie wholly above the slice */
    jb      .Lresume_fault
    movq    CODEC_SAVED_SP(%rcx), %rax
    movq    %r8, %r9
    subq    %rax, %r9                       /* slice length */
    cmpq    $CODEC_STACK_SAVE_SIZE, %r9
    ja      .Lresume_fault
    movq    CODEC_CORO_CTX+CTX_PC(%rcx), %r10
    movq    CODEC_CORO_CTX+CTX_SP(%rcx), %r11
    leaq    CODEC_STACK_SAVE(%rcx), %rsi
    movq    %rsp, %rdx
    movq    %rax, %rsp                      /* below the slice before it is written back */
    /* Resumed from the depth that began the decode, coro_start's return address is put back
     * where its call left it (the driver's calls may have overwritten it), so a backtrace
     * from the decoder still reaches this frame. */
    addq    $CORO_STACK_GAP+8-CORO_SLICE_ABOVE_SP, %r8
    cmpq    %r8, %rdx
    jne     1f
    leaq    .Lstart_return(%rip), %r8
    movq    %r8, -8(%rdx)
1:
    movq    %rax, %rdi
    movq    %r9, %rcx
    copy_slice
    movq    %r11, %rsp
    jmp     *%r10                           /* into the suspended coro_yield */
.Lresume_back:
    movq    RESUME_STATE(%rsp), %rcx
    movl    CODEC_STATUS(%rcx), %eax
    restore_preserved RESUME_FRAME, RESUME_XMM
    ret
.Lresume_fault:
    call    abort                           /* rsp is the aligned frame here */
    ud2
    .seh_endproc

/* void coro_start(codec_state* s, coro_entry entry): never returns. */
    .globl  coro_start
    .def    coro_start; .scl 2; .type 32; .endef
    .p2align 4
coro_start:
    .seh_proc coro_start
    /* Touch the gap a page at a time from the top down, so that the guard page below the
     * committed stack is always hit rather than jumped over. A decode that starts where the
     * last one started finds those pages committed already: the extractor starts one at
     * nearly every input byte it tries, so the probe is skipped then. */
    leaq    -CORO_STACK_GAP(%rsp), %rax
    leaq    CORO_SLICE_ABOVE_SP(%rax), %r8
    cmpq    %r8, CODEC_STACK_TOP(%rcx)
    je      .Lstart_probed
    movq    %rsp, %r9
.Lstart_probe:
    subq    $CORO_PROBE_STEP, %r9
    cmpq    %rax, %r9
    jbe     .Lstart_probed
    movq    $0, (%r9)
    jmp     .Lstart_probe
.Lstart_probed:
    movq    $0, (%rax)
    subq    $CORO_STACK_GAP, %rsp           /* 16-byte aligned: the gap is 8 mod 16 */
    .seh_stackalloc CORO_STACK_GAP
    .seh_endprologue
    movq    %r8, CODEC_STACK_TOP(%rcx)      /* the entry call's home area lies just below */
    call    *%rdx
    ud2
    .seh_endproc

/* void coro_yield(codec_state* s, uint32_t code) */
    .globl  coro_yield
    .def    coro_yield; .scl 2; .type 32; .endef
    .p2align 4
coro_yield:
    .seh_proc coro_yield
    save_preserved YIELD_FRAME, YIELD_XMM
    leaq    CORO_YIELD_ARG_AREA(%rsp), %rsi
    movq    %rsi, CODEC_SAVED_SP(%rcx)
    leaq    .Lyield_back(%rip), %rax
    movq    %rax, CODEC_CORO_CTX+CTX_PC(%rcx)
    movq    %rsp, CODEC_CORO_CTX+CTX_SP(%rcx)
    movl    %edx, CODEC_STATUS(%rcx)
    movq    CODEC_STACK_TOP(%rcx), %r9
    subq    %rsi, %r9                       /* slice length */
    cmpq    $CODEC_STACK_SAVE_SIZE, %r9     /* unsigned: also catches a slice above stack_top */
    ja      .Lyield_overflow
    movq    %rcx, %rdx
    leaq    CODEC_STACK_SAVE(%rcx), %rdi
    movq    %r9, %rcx
    copy_slice
    movq    CODEC_CALLER_CTX+CTX_SP(%rdx), %rsp
    jmp     *CODEC_CALLER_CTX+CTX_PC(%rdx)  /* the pending coro_resume returns */
.Lyield_back:
    restore_preserved YIELD_FRAME, YIELD_XMM
    ret
.Lyield_overflow:
    call    abort                           /* rsp is aligned, with the home area below */
    ud2
    .seh_endproc
