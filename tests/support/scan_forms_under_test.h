// The scan forms that the tests run: every form built for this target that the processor runs,
// and every x86 form through emulation, so that a processor without them still runs their
// logic, and one with them holds the emulation to the real thing. KIT_TEST_SCAN_LACKING, a list
// of form names, makes the tests take those native forms as missing, so that one machine runs
// what a less capable one would.
#pragma once

#include <string>
#include <vector>

#include "scan_form.h"

namespace kit_test {

std::vector<const scan_form*> scan_forms_under_test();

// A form's name as a test name: "avx512 (emulated)" gives "avx512_emulated".
std::string scan_form_test_name(const scan_form& f);

} // namespace kit_test

// Runs every case of a value-parameterised suite of scan_form pointers once per form under test.
#define KIT_FOR_EACH_SCAN_FORM(suite)                                                              \
    INSTANTIATE_TEST_SUITE_P(Form, suite,                                                          \
                             ::testing::ValuesIn(::kit_test::scan_forms_under_test()),             \
                             [](const ::testing::TestParamInfo<const scan_form*>& info) {          \
                                 return ::kit_test::scan_form_test_name(*info.param);              \
                             })
