/* Byte offsets of the codec_state fields that the context-switch assembly touches, and the
 * per-ABI sizes of the switch. Shared by the assembly and the C++ record, which checks them. */
#ifndef KIT_CORE_CODEC_STATE_LAYOUT_H
#define KIT_CORE_CODEC_STATE_LAYOUT_H

#define CODEC_STACK_TOP 48
#define CODEC_SAVED_SP 56
#define CODEC_STATUS 64
#define CODEC_CALLER_CTX 72
#define CODEC_CORO_CTX 88
#define CODEC_STACK_SAVE 104

/* Size of the area that holds the suspended decoder's stack slice. */
#define CODEC_STACK_SAVE_SIZE 0x4000

/* A context is two words: continuation address, then stack pointer. */
#define CTX_PC 0
#define CTX_SP 8

/* Stride of the probe that touches the stack gap: the smallest page of every target, so that
 * no page is skipped where the stack grows by a guard page. */
#define CORO_PROBE_STEP 4096

/* CORO_STACK_GAP is the stack reserved between the frame that starts a decode and the
 * decoder's own frames, so that the driver can make calls between resumptions without reaching
 * the slice. Each ABI gives about 64 KiB of room (0x10000) plus what keeps the stack pointer
 * 16-byte aligned at the call into the decoder, given how coro_start is entered there.
 * CORO_SLICE_ABOVE_SP is how far above coro_start's stack pointer the slice ends: the argument
 * area that the ABI gives every callee above its return address belongs to the decoder's call.
 * CORO_YIELD_ARG_AREA is the argument area below the yield's saved registers, left out of the
 * slice since nothing in it is live after resumption. */
#if defined(_WIN64)
/* Microsoft x64: coro_start is entered 8 mod 16 (its return address), so 0x10000 + 0x28
 * leaves the call 16-byte aligned; each callee owns a 32-byte home area above its return
 * address, and the yield reserves one below its saves. */
#define CORO_STACK_GAP 0x10028
#define CORO_SLICE_ABOVE_SP 32
#define CORO_YIELD_ARG_AREA 32
#elif defined(__x86_64__)
/* System V x86-64: entered 8 mod 16 as above; no argument area, and the red zone below the
 * stack pointer is never live at a call. */
#define CORO_STACK_GAP 0x10028
#define CORO_SLICE_ABOVE_SP 0
#define CORO_YIELD_ARG_AREA 0
#elif defined(__aarch64__)
/* AAPCS64: sp is 16-byte aligned at every instruction and the return address travels in x30,
 * so a plain 64 KiB keeps the alignment; no argument area and no red zone. */
#define CORO_STACK_GAP 0x10000
#define CORO_SLICE_ABOVE_SP 0
#define CORO_YIELD_ARG_AREA 0
#else
#error "no coroutine context switch for this target"
#endif

#endif
