// The few AVX-512 intrinsics that the emulation library lacks, made of ones it has, with the
// same results. Included by the emulated AVX-512 unit inside its namespace, where they do not
// meet the real ones.

inline mask64 _mm512_cmpneq_epi8_mask(__m512i a, __m512i b) {
    return ~_mm512_cmpeq_epi8_mask(a, b);
}

inline mask64 _mm512_mask_cmpgt_epu8_mask(mask64 k, __m512i a, __m512i b) {
    return k & _mm512_cmpgt_epu8_mask(a, b);
}

inline mask64 _mm512_mask_cmplt_epu8_mask(mask64 k, __m512i a, __m512i b) {
    return k & _mm512_cmplt_epu8_mask(a, b);
}

inline mask64 _mm512_mask_testn_epi8_mask(mask64 k, __m512i a, __m512i b) {
    return k & ~_mm512_test_epi8_mask(a, b);
}

// Reads only the bytes whose mask bit is set, as the real load does.
inline __m512i _mm512_maskz_loadu_epi8(mask64 k, const void* p) {
    alignas(64) uint8_t b[64] = {};
    for (unsigned i = 0; i < 64; ++i)
        if ((k >> i & 1) != 0) b[i] = static_cast<const uint8_t*>(p)[i];
    return _mm512_load_si512(b);
}

// Shifts each 16-byte part left by n bytes, bringing in zeros.
inline __m512i _mm512_bslli_epi128(__m512i a, int n) {
    alignas(64) uint8_t in[64], out[64];
    _mm512_store_si512(in, a);
    for (unsigned part = 0; part < 64; part += 16)
        for (int i = 0; i < 16; ++i)
            out[part + i] = i < n ? 0 : in[part + i - n];
    return _mm512_load_si512(out);
}

// Picks 16-byte parts: the two low ones from a, the two high ones from b, each by two bits of
// imm; then keeps the 8-byte elements whose bit of k is set.
inline __m512i _mm512_maskz_shuffle_i64x2(uint8_t k, __m512i a, __m512i b, int imm) {
    alignas(64) uint64_t from_a[8], from_b[8], out[8];
    _mm512_store_si512(from_a, a);
    _mm512_store_si512(from_b, b);
    for (unsigned part = 0; part < 4; ++part) {
        const uint64_t* src = part < 2 ? from_a : from_b;
        const unsigned pick = static_cast<unsigned>(imm) >> (2 * part) & 3;
        for (unsigned e = 0; e < 2; ++e) {
            const unsigned i = 2 * part + e;
            out[i] = (k >> i & 1) != 0 ? src[2 * pick + e] : 0;
        }
    }
    return _mm512_load_si512(out);
}
