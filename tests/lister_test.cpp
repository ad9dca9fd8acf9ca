// End-to-end tests of the lister: split sets made by the extractor from containers with known
// streams, and split sets laid out by hand for what the joiner does with odd ones; the table
// and the JSON document are both parsed and checked against the container, the unpacker and
// the joiner.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_compare.h"
#include "container.h"
#include "file_layout.h"
#include "lz4_streams.h"
#include "lz_format.h"
#include "test_support.h"

using namespace kit_test;

namespace {

constexpr int exit_ok = 0;
// The exit code expected of the lister for wrong arguments and for files it can't read or write
// alike; the message on standard error is what tells the two apart.
constexpr int exit_failed = 2;
// A splitter row must show exactly this gap and an empty stream file. The container of the
// extracted cases opens with 2500 bytes of text, more than twice this limit, so that the small-gap
// extractor has a reason to split.
constexpr uint32_t small_gap_limit = 1000; // the gap-count limit of extractor_small_gap

// ---- A minimal JSON reader: enough to prove the document well formed and to read it back.

struct json {
    // Says which of the fields below holds the value; the others keep their defaults. Null is the
    // default kind, which is why the branch of value() for null has nothing to set.
    enum kind_t { null_v, bool_v, number_v, string_v, array_v, object_v } kind = null_v;
    bool b = false;
    // Numbers keep their digits instead of becoming a double, which would round integers above
    // 2^53 and hide a wrong offset or total.
    std::string text; // a string's value, or a number as written
    std::vector<json> items;
    std::map<std::string, json> members;

    // A missing key throws, where the map's own operator[] would insert an empty value. A field
    // that the lister stops writing therefore fails the test instead of reading as zero or false.
    const json& operator[](const std::string& key) const {
        const auto it = members.find(key);
        if (kind != object_v || it == members.end()) throw std::runtime_error("no member " + key);
        return it->second;
    }
    bool is_null() const { return kind == null_v; }
    // The digits are checked first because std::stoull alone accepts more: "-1" would wrap to a
    // huge value, and "1.5" or "1e3" would be read as 1. The text can't be empty here, since the
    // number pattern needs at least one digit.
    uint64_t u64() const {
        if (kind != number_v || text.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("not an unsigned integer: " + text);
        return std::stoull(text);
    }
    // Signed, to match the type into which unpack() reads the offset that the unpacker prints.
    int64_t i64() const {
        if (kind != number_v) throw std::runtime_error("not a number");
        return std::stoll(text);
    }
    const std::string& str() const {
        if (kind != string_v) throw std::runtime_error("not a string");
        return text;
    }
};

// A recursive-descent reader: value() calls string() and itself, all of them move the one position
// pos_ forward, and the first error throws. There is no backtracking, so a failed reader can't be
// used further. The returned tree owns its strings and outlives both the reader and the text.
class json_reader {
  public:
    explicit json_reader(const std::string& s) : s_(s) {}

    // White space may follow the value and nothing else, so a second document or a stray bracket
    // printed after the first one is an error.
    json document() {
        json v = value();
        space();
        if (pos_ != s_.size()) fail("text after the document");
        return v;
    }

  private:
    // Throws, so callers need no return after it. The reported byte is where reading stood, which
    // inside string() is already one past the character complained about.
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(pos_));
    }
    // These four are all the white space JSON allows; std::isspace would also let vertical tabs
    // and form feeds through.
    void space() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r'))
            ++pos_;
    }
    // Skips white space before it looks, and leaves it skipped when the character is another one.
    // That lets callers test for a comma and then for a closing bracket without any care for
    // layout.
    bool take(char c) {
        space();
        if (pos_ < s_.size() && s_[pos_] == c) return ++pos_, true;
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected ") + c);
    }
    // Compares at the current position without skipping white space, which value() has done by
    // then. What follows the word isn't looked at: "nullx" leaves the x behind, and the caller
    // rejects it because it is no comma, bracket or end of text.
    bool word(const char* w) {
        const std::string ws(w);
        if (s_.compare(pos_, ws.size(), ws) != 0) return false;
        pos_ += ws.size();
        return true;
    }
    // Three bytes are enough because the code point comes from four hex digits and is at most
    // 0xFFFF. For example 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9, and 0x20AC gives
    // E2 82 AC.
    static void put_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) fail("unterminated string");
            // The cast matters where char is signed: bytes from 0x80 up would be negative, compare
            // below 0x20, and turn any UTF-8 name into a control-character error.
            const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return out;
            if (c < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos_ >= s_.size()) fail("unterminated escape");
            const char e = s_[pos_++];
            // Two parallel strings: the letter after the backslash is looked up in the first, and
            // the character at the same index in the second is its meaning. For example n is at
            // index 5, where the second holds a newline. An entry added to one needs its partner
            // at the same place in the other.
            static const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
            if (const size_t k = simple.find(e); k != std::string::npos) {
                out += meant[k];
            } else if (e == 'u' && pos_ + 4 <= s_.size() &&
                       s_.substr(pos_, 4).find_first_not_of("0123456789abcdefABCDEF") ==
                           std::string::npos) {
                // All four characters are known to be hex digits by now. Without that check
                // std::stoul would skip leading blanks, accept a sign, or stop early at the first
                // other character.
                put_utf8(out, static_cast<uint32_t>(std::stoul(s_.substr(pos_, 4), nullptr, 16)));
                pos_ += 4;
            } else {
                fail("bad escape");
            }
        }
    }
    // The first character after white space selects the kind of value, and each branch leaves pos_
    // just past what it read. Arrays and objects recurse, so nesting depth is bounded by the
    // stack.
    json value() {
        space();
        json v;
        if (pos_ >= s_.size()) fail("missing value");
        const char c = s_[pos_];
        if (c == '{') {
            v.kind = json::object_v;
            ++pos_;
            // The empty object is handled before the loop because the loop demands a member on
            // each round. This also rejects a trailing comma: after it, string() expects a quote
            // and finds the closing brace.
            if (take('}')) return v;
            do {
                space();
                std::string key = string();
                expect(':');
                // emplace leaves the map unchanged and reports false for a key it already has.
                // Without this check the first value would win silently and a field written twice
                // would go unnoticed.
                if (!v.members.emplace(key, value()).second) fail("duplicate key " + key);
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            v.kind = json::array_v;
            ++pos_;
            if (take(']')) return v;
            do
                v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = json::string_v;
            v.text = string();
        } else if (word("true") || word("false")) {
            v.kind = json::bool_v;
            // c was read before word() moved the position, so it still is the first letter of the
            // word that matched.
            v.b = c == 't';
        } else if (word("null")) {
        } else {
            // The grammar allows no plus sign and no leading zero: for "01" it matches just the 0,
            // and the caller then fails on the 1 left over. Static, so that the pattern is
            // compiled once and not for each number.
            static const std::regex number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
            std::smatch m;
            // A short copy, so that a number doesn't cost a copy of the whole remaining document;
            // 40 characters are ample for the 20 digits of the largest 64-bit value. It has to be
            // a named string because the match keeps iterators into it until m.str() is called.
            const std::string rest = s_.substr(pos_, 40);
            if (!std::regex_search(rest, m, number, std::regex_constants::match_continuous))
                fail("bad value");
            v.kind = json::number_v;
            v.text = m.str();
            pos_ += v.text.size();
        }
        return v;
    }

    // A reference: the text must outlive the reader. from_json keeps to this by using the reader
    // within a single expression on its own argument.
    const std::string& s_;
    size_t pos_ = 0;
};

// ---- One listing, as read back from either format.

enum class end_kind { none, clean, bad, cut };

// The common form into which both output formats are read. Comparison covers all the fields, so
// whatever one parser leaves unset, such as the lengths of a missing file, the other must leave at
// the same default.
struct row {
    uint32_t number = 0;
    std::string file;
    // Where the stream's bytes begin in the rebuilt file, not in the plain stream: it counts the
    // gaps and the stream files before it as well as this row's own gap.
    uint64_t offset = 0;
    // The plain bytes that really precede the stream. With counts 10, 1000 and 7 over a plain
    // stream of 50 bytes the gaps are 10, 40 and 0, and the last two rows are marked short.
    uint64_t gap = 0;
    bool gap_short = false;
    bool missing = false;
    // Set for a stream file that exists and is empty, whatever its gap; a file that doesn't exist
    // is missing instead.
    bool gap_splitter = false;
    uint64_t cut_length = 0;
    uint64_t decoded_length = 0;
    end_kind end = end_kind::none;
    // Set for a cut stream as well as a bad one, because the unpacker prints an offset in both
    // cases. It is empty after a clean end and for a missing file.
    std::optional<int64_t> bad_offset;

    bool operator==(const row&) const = default;
};

struct listing {
    std::vector<row> rows;
    // Keyed by the names the lister prints, so comparing the two maps also finds a total that just
    // one of the formats gives.
    std::map<std::string, uint64_t> totals;
};

// A dash stands for no decode at all, as in the table's row for a missing file. An unknown word
// throws, so a new kind of end can't pass as one of these.
end_kind end_from(const std::string& s) {
    if (s == "clean") return end_kind::clean;
    if (s == "bad") return end_kind::bad;
    if (s == "cut") return end_kind::cut;
    if (s == "-") return end_kind::none;
    throw std::runtime_error("unknown end " + s);
}

uint64_t hex_value(const std::string& s) {
    if (s.rfind("0x", 0) != 0) throw std::runtime_error("not a hex offset: " + s);
    return std::stoull(s.substr(2), nullptr, 16);
}

// Besides filling the rows, this checks the fields that the document gives in two ways: the
// hexadecimal offset against the decimal one, and the short flag against the index's count being
// larger than the gap.
listing from_json(const std::string& text) {
    const json doc = json_reader(text).document();
    listing l;
    for (const json& s : doc["streams"].items) {
        row r;
        r.number = static_cast<uint32_t>(s["number"].u64());
        r.file = s["file"].str();
        r.offset = s["offset"].u64();
        EXPECT_EQ(hex_value(s["offset_hex"].str()), r.offset);
        r.gap = s["gap"].u64();
        r.gap_short = s["gap_short"].b;
        EXPECT_EQ(r.gap_short, s["gap_count"].u64() > r.gap);
        r.missing = s["missing"].b;
        r.gap_splitter = s["gap_splitter"].b;
        // For a missing file there is nothing to measure or decode, so these members aren't read
        // and the row keeps its defaults, which is also what from_table does.
        if (!r.missing) {
            r.cut_length = s["cut_length"].u64();
            r.decoded_length = s["decoded_length"].u64();
            r.end = end_from(s["end"].str());
        }
        // Outside the test for missing files: the member has to be present in all rows, with null
        // for none, since operator[] throws if it isn't there.
        if (!s["bad_offset"].is_null()) r.bad_offset = s["bad_offset"].i64();
        l.rows.push_back(r);
    }
    for (const auto& [name, value] : doc["totals"].members)
        l.totals[name] = value.u64();
    return l;
}

// A file name as the table shows it, back to its bytes: a doubled backslash is one, and a
// backslash with three octal digits is the byte they give.
std::string unescape_table_name(const std::string& shown) {
    std::string name;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            name += shown[i];
        } else if (i + 1 < shown.size() && shown[i + 1] == '\\') {
            name += '\\';
            i += 1;
        } else {
            EXPECT_LE(i + 3, shown.size() - 1) << shown;
            // Three octal digits make one byte: "033" is 27, the escape character, and "377" is
            // 255. The index then moves over the digits, and the loop's own step moves over the
            // backslash.
            name += static_cast<char>(std::stoi(shown.substr(i + 1, 3), nullptr, 8));
            i += 3;
        }
    }
    return name;
}

// Reads the table by its words: a line that starts with "total" gives a named total, and any other
// line after the header is a row whose first word is its number.
listing from_table(const std::string& text) {
    listing l;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 6), "stream") << "the header comes first";
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string first;
        f >> first;
        if (first == "total") {
            std::string name;
            uint64_t value;
            f >> name >> value;
            l.totals[name] = value;
            continue;
        }
        row r;
        std::string hex, cut, decoded, end, bad, note;
        r.number = static_cast<uint32_t>(std::stoul(first));
        std::string shown_file;
        // Columns are split at white space, so each one must show something even when it has no
        // value, and a name with a space would be cut at it. Names that go through list()
        // therefore have to be free of spaces. The two lengths and the bad offset are read as text
        // first, since they may not be numbers.
        f >> hex >> r.offset >> r.gap >> cut >> decoded >> end >> bad >> note >> shown_file;
        r.file = unescape_table_name(shown_file);
        EXPECT_EQ(hex_value(hex), r.offset) << line;
        // The note is searched and not compared, so that one column can carry more than one of
        // these marks.
        r.missing = note.find("missing") != std::string::npos;
        r.gap_splitter = note.find("split") != std::string::npos;
        r.gap_short = note.find("gap_short") != std::string::npos;
        if (!r.missing) {
            r.cut_length = std::stoull(cut);
            r.decoded_length = std::stoull(decoded);
        }
        r.end = end_from(end);
        if (bad != "-") r.bad_offset = std::stoll(bad);
        l.rows.push_back(r);
    }
    return l;
}

// Runs the lister in both formats in `cwd` and checks that they say the same.
listing list(const std::vector<std::string>& args, const std::string& cwd) {
    // A name has to be valid UTF-8 to pass here: the table escapes other bytes reversibly while
    // the document replaces them, and the rows would differ. The checks in this function are
    // EXPECT ones because ASSERT can't be used in a function that returns a value.
    const run_result table = run_program(program_path("lister"), args, cwd);
    std::vector<std::string> json_args = {"--json"};
    json_args.insert(json_args.end(), args.begin(), args.end());
    const run_result doc = run_program(program_path("lister"), json_args, cwd);
    EXPECT_EQ(table.exit_code, exit_ok);
    EXPECT_EQ(doc.exit_code, exit_ok);
    listing a = from_table(table.out);
    const listing b = from_json(doc.out);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.totals, b.totals);
    return a;
}

// What the unpacker makes of a stream file, in a listing's terms.
struct unpacked {
    uint64_t decoded_length;
    end_kind end;
    std::optional<int64_t> bad_offset;
};

// Runs the real unpacker on one file of the directory and turns its console line and output size
// into a row's terms. Its output is always written to the same name, so the size must be taken
// before the next call, and no stream file may have that name.
unpacked unpack(const temp_dir& dir, const std::string& name) {
    const run_result r =
        run_program(program_path("unpacker"), {"d", name, "unpacked"}, dir.path().string());
    EXPECT_EQ(r.exit_code, exit_ok) << name;
    const uint64_t length = fs::file_size(dir.path() / "unpacked");
    // No console line means the decode ended cleanly; a line reports where and how it stopped
    // early.
    if (r.out.empty()) return {length, end_kind::clean, std::nullopt};
    long long offset = 0, c_out = 0;
    EXPECT_EQ(std::sscanf(r.out.c_str(), "offset=%lld c_out=%lld", &offset, &c_out), 2) << r.out;
    // Just the low 32 bits are compared, so the check still holds for a printed count that is
    // negative or has wrapped.
    EXPECT_EQ(static_cast<uint32_t>(c_out), static_cast<uint32_t>(length)) << name;
    // Above the largest offset, the unpacker's offset is a missing one.
    const bool cut = static_cast<uint32_t>(offset) > offset_max;
    return {length, cut ? end_kind::cut : end_kind::bad, offset};
}

// The unpacker opens the file by the name in the row, so this also proves that the listed name
// leads to a real file. Rows of missing files must not be passed in.
void expect_as_unpacker(const temp_dir& dir, const row& r) {
    const unpacked u = unpack(dir, r.file);
    EXPECT_EQ(r.decoded_length, u.decoded_length) << r.file;
    EXPECT_EQ(r.end, u.end) << r.file;
    EXPECT_EQ(r.bad_offset, u.bad_offset) << r.file;
}

// Eight upper-case hex digits, so entry 10 is 0000000A.raw. With the suffix and the final zero
// that makes 13 characters, which the buffer of 16 holds.
std::string stream_name(uint32_t number) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.raw", number);
    return name;
}

// ---- Split sets made by the extractor: every row against the container it came from.

struct extracted_case {
    std::string name;
    std::string extractor;
};

class lister_extracted : public ::testing::TestWithParam<extracted_case> {};

TEST_P(lister_extracted, rows_match_the_container_the_unpacker_and_the_joiner) {
    // Text longer than the small gap limit, a text stream, padding and random bytes, and
    // a binary stream that ends the file mid-sequence.
    const std::string container = make_text(2500, 1) + compress_independent(make_text(320000, 2)) +
                                  std::string(12288, '\0') + make_random(20000, 3) +
                                  compress_independent(make_binary(150000, 4));
    temp_dir dir;
    // The prefix "s/" names a directory, which is made here before the extractor has to write its
    // stream files there.
    fs::create_directory(dir.path() / "s");
    write_file(dir.file("in"), container);
    const run_result x = run_program(program_path(GetParam().extractor),
                                     {"in", "plain", "index", "s/"}, dir.path().string());
    ASSERT_EQ(x.exit_code, exit_ok);
    const std::vector<uint32_t> begs = stream_begins(x.out);
    ASSERT_EQ(begs.size(), 2u) << x.out;

    const listing l = list({"plain", "index", "s/"}, dir.path().string());
    // Counts the rows that aren't splitters. It doubles as the index into the offsets the
    // extractor printed, which works because rows and console lines both follow the order of the
    // streams in the container.
    size_t streams = 0;
    uint64_t decoded = 0;
    for (const row& r : l.rows) {
        EXPECT_EQ(r.file, "s/" + stream_name(r.number));
        EXPECT_FALSE(r.missing || r.gap_short);
        expect_as_unpacker(dir, r);
        decoded += r.decoded_length;
        // A splitter stands for a full gap count and not for a stream: it adds no bytes and has no
        // offset on the extractor's console, so the comparisons below must be skipped for it.
        if (r.gap_splitter) {
            EXPECT_EQ(r.gap, small_gap_limit);
            EXPECT_EQ(r.cut_length, 0u);
            continue;
        }
        // Stops before the lookup on the next line would run past the end, should the lister show
        // more streams than the extractor reported.
        ASSERT_LT(streams, begs.size());
        EXPECT_EQ(static_cast<uint32_t>(r.offset), begs[streams]) << r.file;
        EXPECT_TRUE(
            same_bytes(read_file(dir.file(r.file)), container.substr(r.offset, r.cut_length)));
        ++streams;
    }
    EXPECT_EQ(streams, begs.size());
    const run_result j = run_program(program_path("joiner"), {"plain", "index", "joined", "s/"},
                                     dir.path().string());
    ASSERT_EQ(j.exit_code, exit_ok);
    // The total is held against two independent measures: the file that the joiner really writes,
    // and the container from which the set was made.
    EXPECT_EQ(l.totals.at("rebuilt_bytes"), fs::file_size(dir.path() / "joined"));
    EXPECT_EQ(l.totals.at("rebuilt_bytes"), container.size());
    EXPECT_EQ(l.totals.at("plain_bytes"), fs::file_size(dir.path() / "plain"));
    EXPECT_EQ(l.totals.at("streams"), streams);
    EXPECT_EQ(l.totals.at("entries"), l.rows.size());
    EXPECT_EQ(l.totals.at("gap_splitters"), l.rows.size() - streams);
    EXPECT_EQ(l.totals.at("decoded_bytes"), decoded);
}

// The case name becomes part of the test's name, so it may hold letters, digits and underscores
// and has to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(cases, lister_extracted,
                         ::testing::Values(extracted_case{"default", "extractor"},
                                           extracted_case{"gap_splitters", "extractor_small_gap"}),
                         [](const auto& info) { return info.param.name; });

// ---- Each stream's decode result against a fresh unpacker run on the same file.

constexpr size_t block = stream_block_size;

struct stream_case {
    std::string name;
    std::string file;
};

// The short inputs are LZ4 sequences written by hand. Token 0x10 means one literal and a match of
// 4 bytes: offset 1 repeats the literal and gives 5 bytes, offset 2 reaches before the single byte
// written so far, and a lone 5 is half an offset. Token 0 has no literal, so its match has nothing
// to copy from.
std::vector<stream_case> stream_cases() {
    return {
        {"clean_after_a_match", bytes({0x10, 'a', 1, 0})},
        {"bad_offset_with_more_bytes_behind", bytes({0x10, 'a', 2, 0}) + make_random(300000, 5)},
        {"cut_after_the_low_offset_byte", bytes({0x10, 'a', 5})},
        {"empty_file", ""},
        {"offset_zero_at_the_start", bytes({0x00, 0, 0})},
        {"short_last_block", compress_linked(make_text(150000, 6))},
        {"whole_blocks_filling_one_window", compress_linked(make_binary(8 * block, 7))},
        {"linked_over_many_windows", compress_linked(make_text(3 * 0x100000 + 12345, 8))},
        {"independent_blocks", compress_independent(make_binary(5 * block + 77, 9))},
        {"random_bytes", make_random(100000, 10)},
    };
}

// The order of the cases matters: good streams follow bad, cut and empty ones, so decoder state
// carried over from one file to the next would show up as a row that differs from the unpacker's.
TEST(lister_decode, each_row_equals_a_fresh_unpacker_run) {
    // One lister run decodes every file in turn; each unpacker run starts from nothing.
    const std::vector<stream_case> cases = stream_cases();
    temp_dir dir;
    write_file(dir.file("plain"), "");
    std::string index;
    for (size_t i = 0; i < cases.size(); ++i) {
        write_file(dir.file(stream_name(static_cast<uint32_t>(i))), cases[i].file);
        // With an empty plain stream and all gap counts zero, each stream starts where the one
        // before it ended. The expected offset is then simply the sum of the earlier file sizes.
        index += le32(0);
    }
    write_file(dir.file("index"), index);

    const listing l = list({"plain", "index"}, dir.path().string());
    ASSERT_EQ(l.rows.size(), cases.size());
    uint64_t offset = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const row& r = l.rows[i];
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(r.offset, offset);
        EXPECT_EQ(r.cut_length, cases[i].file.size());
        EXPECT_EQ(r.gap_splitter, cases[i].file.empty());
        expect_as_unpacker(dir, r);
        offset += cases[i].file.size();
    }
    EXPECT_EQ(l.totals.at("rebuilt_bytes"), offset);
}

// ---- Split sets laid out by hand: how the joiner would read them.

const std::string clean_stream = bytes({0x10, 'a', 1, 0}); // 5 bytes out, ends cleanly

// What the joiner's rules give for one entry. The decoded length and the way the stream ends
// aren't listed, because the test takes those from a run of the unpacker.
struct expected_row {
    uint64_t offset;
    uint64_t gap;
    bool gap_short;
    bool missing;
    bool gap_splitter;
    uint64_t cut_length;
};

struct hand_case {
    std::string name;
    std::string plain;
    uint64_t sparse_plain; // nonzero: the plain stream is this many zero bytes, made sparse
    std::string index;
    std::map<std::string, std::string> stream_files; // by name, under the prefix
    std::string prefix;
    std::vector<expected_row> rows;
    std::map<std::string, uint64_t> totals; // the totals checked
};

std::string index_of(std::initializer_list<uint32_t> counts) {
    std::string s;
    for (uint32_t c : counts)
        s += le32(c);
    return s;
}

// Expected offsets are written as sums, so that the gap, earlier files and earlier gaps can be
// told apart. In the case with too large counts the second stream starts at 10 + 4 + 40 = 54 and
// the third at 58, since no plain bytes are left for it.
std::vector<hand_case> hand_cases() {
    // 64-bit on purpose, as the sums below would wrap in 32 bits. The first two gaps add up to
    // 5100273663, where the second stream begins; its 4 bytes and a gap of 5 put the third entry
    // at 5100273672.
    const uint64_t max_count = 0xFFFFFFFFu, long_gap = 0x30000000u, tail = 100;
    const uint64_t sparse = max_count + long_gap + 5 + tail;
    const uint64_t second = max_count + long_gap;
    const uint64_t cs = clean_stream.size();
    // A missing file uses up its number and its gap but adds no bytes. With counts 1, 2 and 3 the
    // second entry stands at 1 + 4 + 2 = 7, and the third, three plain bytes later, at 10.
    return {
        {"past_4_gib",
         "",
         sparse,
         index_of({0xFFFFFFFFu, 0x30000000u, 5}),
         {{"00000000.raw", ""}, {"00000001.raw", clean_stream}},
         "",
         {{max_count, max_count, false, false, true, 0},
          {second, long_gap, false, false, false, cs},
          {second + cs + 5, 5, false, true, false, 0}},
         {{"plain_bytes", sparse},
          {"rebuilt_bytes", sparse + cs},
          {"streams", 1},
          {"gap_splitters", 1},
          {"missing", 1}}},
        {"counts_beyond_the_plain_stream",
         std::string(50, 'p'),
         0,
         index_of({10, 1000, 7}),
         {{"00000000.raw", clean_stream}, {"00000001.raw", clean_stream}, {"00000002.raw", "x"}},
         "",
         {{10, 10, false, false, false, cs},
          {10 + cs + 40, 40, true, false, false, cs},
          {10 + 2 * cs + 40, 0, true, false, false, 1}},
         {{"gap_short", 2}, {"rebuilt_bytes", 50 + 2 * cs + 1}}},
        {"index_with_trailing_bytes",
         "abc",
         0,
         index_of({1}) + "\x01\x02",
         {{"00000000.raw", clean_stream}},
         "",
         {{1, 1, false, false, false, cs}},
         {{"index_trailing_bytes", 2}, {"entries", 1}, {"rebuilt_bytes", 3 + cs}}},
        {"empty_index", "hello", 0, "", {}, "", {}, {{"entries", 0}, {"rebuilt_bytes", 5}}},
        {"missing_file_in_the_middle",
         "abcdefg",
         0,
         index_of({1, 2, 3}),
         {{"00000000.raw", clean_stream}, {"00000002.raw", clean_stream}},
         "",
         {{1, 1, false, false, false, cs},
          {1 + cs + 2, 2, false, true, false, 0},
          {1 + cs + 5, 3, false, false, false, cs}},
         {{"missing", 1}, {"stream_bytes", 2 * cs}, {"rebuilt_bytes", 7 + 2 * cs}}},
        {"prefix_with_quote_backslash_control_and_utf8",
         "ab",
         0,
         index_of({1}),
         {{"00000000.raw", clean_stream}},
         "q\"\\\x01\xC3\xA9-",
         {{1, 1, false, false, false, cs}},
         {{"rebuilt_bytes", 2 + cs}}},
    };
}

class lister_hand_made : public ::testing::TestWithParam<hand_case> {};

// Lists a prepared set, compares the rows and the chosen totals, then checks that the files are as
// they were. Where the size allows it, the joiner is run last and must write as many bytes as the
// lister foretold.
TEST_P(lister_hand_made, rows_and_totals_as_the_joiner_reads_the_set) {
    const hand_case& c = GetParam();
    temp_dir dir;
    if (c.sparse_plain != 0) {
        write_file(dir.file("plain"), "");
        fs::resize_file(dir.path() / "plain", c.sparse_plain); // a hole: nothing is written
    } else {
        write_file(dir.file("plain"), c.plain);
    }
    write_file(dir.file("index"), c.index);
    for (const auto& [name, content] : c.stream_files)
        write_file(dir.file(c.prefix + name), content);

    const listing l = list({"plain", "index", c.prefix}, dir.path().string());
    ASSERT_EQ(l.rows.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const row& r = l.rows[i];
        const expected_row& e = c.rows[i];
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(r.number, i);
        EXPECT_EQ(r.file, c.prefix + stream_name(static_cast<uint32_t>(i)));
        EXPECT_EQ(r.offset, e.offset);
        EXPECT_EQ(r.gap, e.gap);
        EXPECT_EQ(r.gap_short, e.gap_short);
        EXPECT_EQ(r.missing, e.missing);
        EXPECT_EQ(r.gap_splitter, e.gap_splitter);
        EXPECT_EQ(r.cut_length, e.cut_length);
        // A missing file can't be given to the unpacker; its row is covered by the expected values
        // above.
        if (!r.missing) expect_as_unpacker(dir, r);
    }
    for (const auto& [name, value] : c.totals)
        EXPECT_EQ(l.totals.at(name), value) << name;

    // Nothing of the split set is changed.
    EXPECT_EQ(read_file(dir.file("index")), c.index);
    for (const auto& [name, content] : c.stream_files)
        EXPECT_EQ(read_file(dir.file(c.prefix + name)), content);
    if (c.sparse_plain != 0) return; // the joiner would write gigabytes
    EXPECT_EQ(read_file(dir.file("plain")), c.plain);
    const run_result j = run_program(program_path("joiner"), {"plain", "index", "joined", c.prefix},
                                     dir.path().string());
    ASSERT_EQ(j.exit_code, exit_ok);
    EXPECT_EQ(l.totals.at("rebuilt_bytes"), fs::file_size(dir.path() / "joined"));
}

INSTANTIATE_TEST_SUITE_P(cases, lister_hand_made, ::testing::ValuesIn(hand_cases()),
                         [](const auto& info) { return info.param.name; });

// Names reach a terminal in the table: bytes that it would act on are shown escaped, valid
// UTF-8 characters as they are.
TEST(lister_table, shows_control_bytes_in_names_escaped) {
    // The third-last case is valid UTF-8 and is escaped all the same, because its character is a
    // control. The last has a byte that can't start a character, a lead byte without its follower,
    // an overlong form and a surrogate. Literals are split where a digit follows a hex escape,
    // which would otherwise swallow it.
    const struct {
        std::string prefix;
        std::string shown;
    } cases[] = {
        {"\x1B]0;title\x07\x1B[2J", "\\033]0;title\\007\\033[2J"},
        {"new\nline\ttab\x7F", "new\\012line\\011tab\\177"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"\xC2\x9B"
         "31m",
         "\\302\\233"
         "31m"}, // the C1 control that starts a sequence
        {"\xFF\xC3(\xC0\xAF\xED\xA0\x80", "\\377\\303(\\300\\257\\355\\240\\200"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        write_file(dir.file("plain"), "");
        write_file(dir.file("index"), index_of({0}));
        write_file(dir.file(c.prefix + "00000000.raw"), clean_stream);
        const run_result r =
            run_program(program_path("lister"), {"plain", "index", c.prefix}, dir.path().string());
        ASSERT_EQ(r.exit_code, exit_ok) << c.shown;
        // The name is the last column, so the two spaces before it and the line end after it pin
        // down the whole shown name and not just a part of it.
        const std::string line = "  " + c.shown + "00000000.raw\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        // Looks through the entire output and not just the name's line: a raw escape character
        // anywhere would reach the terminal.
        EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
    }
}

TEST(lister_json, a_name_that_is_not_utf8_still_gives_a_valid_document) {
    temp_dir dir;
    write_file(dir.file("plain"), "");
    write_file(dir.file("index"), index_of({0}));
    const std::string prefix = "\xFF";
    write_file(dir.file(prefix + "00000000.raw"), clean_stream);
    // Runs the lister directly instead of through list(), since for this name the table and the
    // document differ by design: the table would show \377, while JSON text has no way to carry
    // the byte.
    const run_result r = run_program(program_path("lister"), {"--json", "plain", "index", prefix},
                                     dir.path().string());
    ASSERT_EQ(r.exit_code, exit_ok);
    const listing l = from_json(r.out);
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].file, "\xEF\xBF\xBD"
                              "00000000.raw"); // U+FFFD for the byte
    EXPECT_EQ(l.rows[0].cut_length, clean_stream.size());
}

// ---- The command line and failures.

struct cli_case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string out_has; // empty: nothing on standard output
    // Compared as a whole and not searched, so an extra warning fails the case too.
    std::string err;     // all of standard error
    bool to_full_device = false;
    // The name goes into the shell command without quotes, so it has to be a plain word.
    std::string appended_to = {}; // standard output appends to this file
};

std::vector<cli_case> cli_cases() {
    const std::string usage = "usage: lister [--json] PLAIN INDEX [PREFIX]\n";
    // Builds the full text of a usage error from its reason. It refers to the usage string above
    // and must not be kept beyond this function.
    const auto usage_error = [&](const std::string& why) {
        return "lister: " + why + "\n" + usage + "Try 'lister --help' for more information.\n";
    };
    // A failure after the listing has begun leaves the rows printed so far.
    const std::string header = "stream ";
    return {
        {"no_arguments", {}, exit_failed, "", usage_error("missing PLAIN and INDEX")},
        {"one_operand", {"plain"}, exit_failed, "", usage_error("missing INDEX")},
        {"too_many_operands",
         {"plain", "index", "", "x"},
         exit_failed,
         "",
         usage_error("too many arguments")},
        {"unknown_option",
         {"--jsn", "plain", "index"},
         exit_failed,
         "",
         usage_error("unknown option --jsn")},
        {"help", {"--help"}, exit_ok, usage, ""},
        {"version", {"--version"}, exit_ok, "lister (lzkit) ", ""},
        {"operands_after_double_dash", {"--", "plain", "index"}, exit_ok, "total entries", ""},
        {"plain_missing",
         {"nope", "index"},
         exit_failed,
         "",
         "lister: nope: No such file or directory\n"},
        {"index_missing",
         {"plain", "nope"},
         exit_failed,
         "",
         "lister: nope: No such file or directory\n"},
        {"index_is_a_directory",
         {"plain", "d"},
         exit_failed,
         header,
         "lister: d: Is a directory\n"},
        {"stream_file_is_a_directory",
         {"plain", "index", "d/"},
         exit_failed,
         header,
         "lister: d/00000000.raw: Is a directory\n"},
        // Only a stream file that does not exist is missing; any other failure to open one
        // is an error, as the joiner would leave the file's bytes out.
        {"stream_file_through_a_file", {"plain", "index", "plain/"}, exit_ok, "missing", ""},
        {"stream_file_name_too_long",
         {"plain", "index", std::string(250, 'x')},
         exit_failed,
         header,
         "lister: " + std::string(250, 'x') + "00000000.raw: File name too long\n"},
        {"stream_file_through_a_link_loop",
         {"plain", "index", "loop/"},
         exit_failed,
         header,
         "lister: loop/00000000.raw: Too many levels of symbolic links\n"},
        {"stream_file_name_with_control_bytes_in_the_message",
         {"plain", "index", "\x1B[2J/"},
         exit_failed,
         header,
         "lister: \\033[2J/00000000.raw: Too many levels of symbolic links\n"},
        // A listing appended to the index would be read back as entries, without end.
        {"standard_output_is_the_index",
         {"plain", "index"},
         exit_failed,
         "",
         "lister: index: is standard output\n",
         false,
         "index"},
        {"output_cannot_be_written",
         {"plain", "index"},
         exit_failed,
         "",
         "lister: standard output: No space left on device\n",
         true},
    };
}

class lister_command_line : public ::testing::TestWithParam<cli_case> {};

// All the cases share one directory with a small valid set and several obstacles, and differ in
// their arguments and in where standard output goes.
TEST_P(lister_command_line, exit_code_and_messages) {
    const cli_case& c = GetParam();
    if (c.to_full_device && !has_full_device()) GTEST_SKIP() << "no " << full_device;
    temp_dir dir;
    write_file(dir.file("plain"), "abc");
    write_file(dir.file("index"), index_of({1}));
    write_file(dir.file("00000000.raw"), clean_stream);
    // One call makes both obstacles: d is a directory given as the index, and the directory inside
    // it has the name of the first stream file under the prefix "d/".
    fs::create_directories(dir.path() / "d" / "00000000.raw");
    // The link points at its own name in its own directory, so resolving any path through it fails
    // with too many levels of links and not with a missing file.
    fs::create_symlink("loop", dir.path() / "loop");
    fs::create_symlink("\x1B[2J", dir.path() / "\x1B[2J");

    // Through the shell, to keep standard error apart.
    std::vector<std::string> args = {"-c",
                                     std::string("exec \"$@\" 2>err") +
                                         (c.to_full_device ? " >" + full_device : "") +
                                         (c.appended_to.empty() ? "" : " >>" + c.appended_to),
                                     "sh"};
    // Arguments after "sh" become the script's "$@", so they reach the lister unchanged, empty
    // strings and control bytes included, without quoting. The exec replaces the shell, which
    // makes the exit code the lister's own. The command is a list because running the program can
    // take more than one word.
    const std::vector<std::string> lister = program_command(program_path("lister"));
    args.insert(args.end(), lister.begin(), lister.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run_program("/bin/sh", args, dir.path().string());
    const std::string err = read_file(dir.file("err"));
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (!c.appended_to.empty()) {
        // The index held a single count of 1 before the run, so this shows that the lister refused
        // before it appended a single byte.
        EXPECT_EQ(read_file(dir.file(c.appended_to)), index_of({1})) << "changed";
    }
    if (c.out_has.empty()) {
        // When the shell sends standard output to a file or device, nothing arrives here, so those
        // cases also expect an empty string.
        EXPECT_EQ(r.out, "");
    } else {
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    }
    EXPECT_EQ(err, c.err);
}

INSTANTIATE_TEST_SUITE_P(cases, lister_command_line, ::testing::ValuesIn(cli_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
