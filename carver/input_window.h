// The carver's view of its input: the bytes around the place being looked at. A regular file
// is mapped a window at a time, so the scan reads the bytes in place and only those it looks
// at; a device, or a file that cannot be mapped, is read by offset into a fixed buffer; a pipe
// is read forward only into that buffer.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

struct input_source {
    int fd;
    const char* name;
    bool seekable;      // read by offset, so several scanners can share it
    bool mappable;      // a regular file: its windows may be mapped rather than read
    uint64_t size;      // the input's length when known in advance, else UINT64_MAX
    uint64_t pipe_read; // bytes read so far from a pipe
};

// Opens the input or exits naming it.
input_source open_source(const char* name);

class input_window {
  public:
    // Bytes kept before a viewed offset, so that size words in front of it can be read.
    static constexpr size_t back_margin = 64;

    // With may_map false, a regular file is read into the buffer too.
    explicit input_window(input_source& src, bool may_map = true);
    ~input_window();
    input_window(const input_window&) = delete;
    input_window& operator=(const input_window&) = delete;

    // The bytes from offset off: at least n of them (n at most max_view) unless the input ends
    // first; avail is set to how many follow off in the window. The pointer holds until the
    // next view.
    const uint8_t* view(uint64_t off, size_t n, size_t& avail) {
        assert(n <= max_view);
        // Most views fall inside the window, with its margin before them: checked here, where
        // the scan's loops can have it without a call.
        const uint64_t held_end = base_ + length_;
        if (off >= margin_from_ && off <= held_end && (held_end - off >= n || held_end == end_)) {
            avail = static_cast<size_t>(held_end - off);
            return data_ + (off - base_);
        }
        return move_and_view(off, n, avail);
    }
    // Bytes in the window before off (at most back_margin), after a view of off.
    size_t before(uint64_t off) const {
        return off - base_ < back_margin ? off - base_ : back_margin;
    }
    // The scan may come back to off after the views that follow: a pipe, which cannot be read
    // again, keeps the bytes from there (with the margin before them) for as long as the later
    // views fit in the window with them.
    void hold_from(uint64_t off) { held_from_ = off; }
    // True when the input is known to end at off.
    bool ends_at(uint64_t off) const { return off == end_; }
    // The input's end once it is known.
    uint64_t end() const { return end_; }
    // True while the window is a mapping of the file rather than a buffer.
    bool mapped() const { return mapping_ != nullptr; }

    static constexpr size_t max_view = 9u << 20;

  private:
    const uint8_t* move_and_view(uint64_t off, size_t n, size_t& avail);
    void move_to(uint64_t off, size_t n);
    bool map_at(uint64_t off);
    void unmap();
    void fill_buffer(uint64_t off, size_t n);

    input_source& src_;
    uint8_t* buf_ = nullptr;           // the read buffer, allocated on first use
    void* mapping_ = nullptr;          // the mapped window, when the file is mapped
    size_t mapping_length_ = 0;
    bool map_failed_;                  // mapping refused or not wanted: read instead
    const uint8_t* data_ = nullptr;    // the window's bytes: buf_ or the mapping
    uint64_t base_ = 0;                // input offset of data_[0]
    size_t length_ = 0;                // valid bytes at data_
    uint64_t margin_from_ = UINT64_MAX; // views from here on have the margin before them
    uint64_t held_from_ = 0;           // where the scan may come back to
    uint64_t end_;                     // UINT64_MAX until the input's end is seen
};
