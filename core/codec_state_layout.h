/* Byte offsets of the codec_state fields that the context-switch assembly touches.
 * Shared by the assembly and the C++ record, which checks them with static_assert. */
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

/* Stack reserved between the frame that starts a decode and the decoder's own frames, so that
 * the driver can make calls between resumptions without reaching the slice. */
#define CORO_STACK_GAP 0x10028

/* A context is two words: continuation address, then stack pointer. */
#define CTX_PC 0
#define CTX_SP 8

#endif
