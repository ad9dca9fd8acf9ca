// Fuzz target: the block decoder, in the block mode of the core it is linked with, against the
// byte-at-a-time reference, with the input in random chunks and random output windows. Every
// yield must show the same status, counters and positions, and the outputs must be equal.
#include <cstddef>
#include <cstdint>

#include "core_driver.h"
#include "decode_case.h"
#include "reference_decoder.h"

using namespace kit_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const decode_case c = decode_case::read(in);
    reference_decoder ref(c);
    core_driver core(c);
    const std::vector<decode_event> want = ref.run();
    const std::vector<decode_event> got = core.run();
    for (size_t i = 0; i < want.size() && i < got.size(); ++i)
        if (!(want[i] == got[i]))
            fuzz_fail("yield %zu: core %s, reference %s", i, got[i].show().c_str(),
                      want[i].show().c_str());
    if (want.size() != got.size())
        fuzz_fail("core yields %zu times, reference %zu", got.size(), want.size());
    if (core.output() != ref.output()) fuzz_fail("outputs differ");
    return 0;
}
