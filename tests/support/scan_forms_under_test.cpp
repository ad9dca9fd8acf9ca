// The scan forms that the tests run.
#include "scan_forms_under_test.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "scan_forms_built.h"

namespace kit_test {

namespace {

// Chooses the scan forms that the tests cover and makes test names of theirs. Native forms must
// run on this processor and not be listed in KIT_TEST_SCAN_LACKING; emulated ones are added
// unfiltered after them.
bool taken_as_lacking(const char* name) {
    const char* list = std::getenv("KIT_TEST_SCAN_LACKING");
    if (list == nullptr) return false;
    // Spaces around both list and name let only whole entries match: "a,bc" becomes " a bc ",
    // which holds " bc " but not " b ".
    std::string names = std::string(" ") + list + " ";
    std::replace(names.begin(), names.end(), ',', ' ');
    return names.find(std::string(" ") + name + " ") != std::string::npos;
}

} // namespace

std::vector<const scan_form*> scan_forms_under_test() {
    std::vector<const scan_form*> forms;
    for (const scan_form* f : scan_forms())
        if (f->runs_here() && !taken_as_lacking(f->name)) forms.push_back(f);
    for (const scan_form* f : scan_forms_emulated())
        forms.push_back(f);
    return forms;
}

std::string scan_form_test_name(const scan_form& f) {
    std::string name;
    for (const char* c = f.name; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0)
            name += *c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

} // namespace kit_test
