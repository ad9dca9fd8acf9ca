// The set of files that a run's stream files went into.
#include "written_files.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Enough for most runs without a doubling; 24 bytes each.
constexpr size_t initial_capacity = 1024;
// The odd 64-bit constant of Fibonacci hashing: ids that differ in few bits spread apart.
constexpr uint64_t hash_multiplier = 0x9E3779B97F4A7C15u;

size_t first_slot(const file_id& id, size_t capacity) {
    return static_cast<size_t>((id.index ^ (id.volume * hash_multiplier)) * hash_multiplier >> 32) &
           (capacity - 1);
}

void put(written_files::slot* slots, size_t capacity, const file_id& id) {
    size_t i = first_slot(id, capacity);
    while (slots[i].used && !(slots[i].id == id))
        i = (i + 1) & (capacity - 1);
    slots[i] = {id, true};
}

} // namespace

bool written_files_init(written_files& w) {
    w.slots = static_cast<written_files::slot*>(std::calloc(initial_capacity, sizeof *w.slots));
    w.capacity = initial_capacity;
    w.count = 0;
    return w.slots != nullptr;
}

bool written_files_reserve(written_files& w) {
    if (2 * (w.count + 1) <= w.capacity) return true;
    const size_t capacity = 2 * w.capacity;
    auto* slots =
        static_cast<written_files::slot*>(std::calloc(capacity, sizeof(written_files::slot)));
    if (slots == nullptr) return false;
    for (size_t i = 0; i < w.capacity; ++i)
        if (w.slots[i].used) put(slots, capacity, w.slots[i].id);
    std::free(w.slots);
    w.slots = slots;
    w.capacity = capacity;
    return true;
}

bool written_files_has(const written_files& w, const file_id& id) {
    for (size_t i = first_slot(id, w.capacity); w.slots[i].used; i = (i + 1) & (w.capacity - 1))
        if (w.slots[i].id == id) return true;
    return false;
}

void written_files_add(written_files& w, const file_id& id) {
    if (written_files_has(w, id)) return;
    put(w.slots, w.capacity, id);
    w.count += 1;
}
