// Parameterised cases whose bytes are made when the case runs. Every case is a process of its
// own, and each process builds its program's whole table of cases at start-up: a table holds
// names, small content as it is and recipes for the rest, so that listing the cases or starting
// one of them makes no large content.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace kit_test {

template <class Content>
struct lazy_case {
    // Content that is made when the case runs.
    lazy_case(std::string case_name, std::function<Content()> recipe)
        : name(std::move(case_name)), make(std::move(recipe)) {}
    // Content small enough to hold from the start.
    lazy_case(std::string case_name, Content ready)
        : name(std::move(case_name)), make([ready = std::move(ready)] { return ready; }) {}

    std::string name;
    std::function<Content()> make; // called by the test that runs the case
};

template <class Content>
void PrintTo(const lazy_case<Content>& c, std::ostream* os) {
    *os << c.name;
}

} // namespace kit_test
