// What every unit of a scan form includes first, at file scope, before it opens its namespace
// and its instruction-set region: the declarations the shared scan code relies on, and the
// means to compile that code once per instruction set.
//
// A unit compiles the shared code inside a namespace of its own, so that the copies made for
// different instruction sets cannot stand for one another at link time, and inside a region
// where the compiler may use its instruction set. The region covers only the unit's own code:
// the headers included here, above it, stay compiled for the baseline, so no function of
// theirs is ever emitted with instructions that another unit's processor may lack.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunk_chain_rules.h"
#include "codec_state.h"
#include "entropy_gate.h"
#include "first_block_rule.h"
#include "lz_format.h"
#include "lz_trial_parse.h"
#include "scan_form.h"
#include "scan_gate.h"
#include "scan_reference.h"
#include "stream_scan.h"
#include "uniform_run.h"

#define KIT_SCAN_PRAGMA(text) _Pragma(#text)
#if defined(KIT_SCAN_EMULATED)
// A test build of a form through portable emulation of its intrinsics: no region, and a
// namespace and name of its own beside the native form's.
#define KIT_SCAN_REGION_BEGIN(isa)
#define KIT_SCAN_REGION_END
#define KIT_SCAN_FORM(name) name##_emulated
#define KIT_SCAN_FORM_LABEL(name) name " (emulated)"
#elif defined(__clang__)
#define KIT_SCAN_REGION_BEGIN(isa)                                                                 \
    KIT_SCAN_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define KIT_SCAN_REGION_END KIT_SCAN_PRAGMA(clang attribute pop)
#define KIT_SCAN_FORM(name) name
#define KIT_SCAN_FORM_LABEL(name) name
#else
#define KIT_SCAN_REGION_BEGIN(isa)                                                                 \
    KIT_SCAN_PRAGMA(GCC push_options) KIT_SCAN_PRAGMA(GCC target(isa))
#define KIT_SCAN_REGION_END KIT_SCAN_PRAGMA(GCC pop_options)
#define KIT_SCAN_FORM(name) name
#define KIT_SCAN_FORM_LABEL(name) name
#endif

// The loop's group step is inlined into the loop although the tests' entries call it too, as
// in a loop of its own it would cost a call and the sharing of its work with the loop.
#if defined(__GNUC__)
#define KIT_SCAN_NOINLINE [[gnu::noinline]]
#define KIT_SCAN_ALWAYS_INLINE [[gnu::always_inline]]
#else
#define KIT_SCAN_NOINLINE
#define KIT_SCAN_ALWAYS_INLINE
#endif
