// The crash record's JSON writer and reader: exact bytes written, what the
// reader makes of them (and of damaged input), and that Python's parser
// agrees with the writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

#include "TestSupport.h"
#include "crashreporter/crashtime/CLSJSONReader.h"
#include "crashreporter/crashtime/CLSJSONWriter.h"

namespace fs = std::filesystem;

namespace {

// What a writer puts into a file.
std::string written(const std::function<void(CLSJSONWriter*)>& write) {
    // The writer's output goes to a fresh temporary file, so the returned text is exactly the
    // bytes the write callback produced.
    testsupport::TempDir dir;
    const fs::path path = dir / "out";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    CLSJSONWriter writer;
    CLSJSONWriterInit(&writer, fd);
    write(&writer);
    // Flush must come before close so that bytes still held in the writer's buffer reach the file.
    CLSJSONWriterFlush(&writer);
    close(fd);
    return testsupport::readFile(path);
}

std::vector<platform::Value> readAll(const std::string& text) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "in", text);
    int fd = open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    CLSJSONReader reader(fd);
    // Reading stops at the first call that yields no record, so damaged input ends the list rather
    // than failing the test.
    std::vector<platform::Value> records;
    while (auto record = CLSJSONReaderReadRecord(reader)) records.push_back(std::move(*record));
    close(fd);
    return records;
}

struct WriterCase {
    const char* name;
    std::function<void(CLSJSONWriter*)> write;
    std::string text;
};

TEST(CLSJSONWriter, WritesExactlyThisText) {
    const WriterCase cases[] = {
        {"largest integer in 20 digits",
         [](CLSJSONWriter* w) {
             // BeginRecord opens "{name": and EndRecord closes it with "}\n", so each record
             // occupies exactly one line.
             CLSJSONWriterBeginRecord(w, "n");
             CLSJSONWriterBeginObject(w);
             CLSJSONWriterUInt64Entry(w, "max", std::numeric_limits<std::uint64_t>::max());
             CLSJSONWriterUInt64Entry(w, "zero", 0);
             CLSJSONWriterInt64Entry(w, "minus one", -1);
             CLSJSONWriterEndObject(w);
             CLSJSONWriterEndRecord(w);
         },
         "{\"n\":{\"max\":18446744073709551615,\"zero\":0,\"minus one\":18446744073709551615}}\n"},
        {"commas after empty and full objects and arrays",
         [](CLSJSONWriter* w) {
             CLSJSONWriterBeginRecord(w, "r");
             CLSJSONWriterBeginObject(w);
             // Key followed by a container writes "key": before it. A comma separates siblings
             // whether the earlier sibling was empty or not, as in [[],["x"],[]].
             CLSJSONWriterKey(w, "a");
             CLSJSONWriterBeginObject(w);
             CLSJSONWriterEndObject(w);
             CLSJSONWriterKey(w, "b");
             CLSJSONWriterBeginObject(w);
             CLSJSONWriterBoolEntry(w, "c", true);
             CLSJSONWriterEndObject(w);
             CLSJSONWriterKey(w, "d");
             CLSJSONWriterBeginArray(w);
             CLSJSONWriterBeginArray(w);
             CLSJSONWriterEndArray(w);
             CLSJSONWriterBeginArray(w);
             CLSJSONWriterArrayString(w, "x");
             CLSJSONWriterEndArray(w);
             CLSJSONWriterBeginArray(w);
             CLSJSONWriterEndArray(w);
             CLSJSONWriterEndArray(w);
             CLSJSONWriterBoolEntry(w, "e", false);
             CLSJSONWriterEndObject(w);
             CLSJSONWriterEndRecord(w);
         },
         "{\"r\":{\"a\":{},\"b\":{\"c\":true},\"d\":[[],[\"x\"],[]],\"e\":false}}\n"},
        {"empty record",
         [](CLSJSONWriter* w) {
             CLSJSONWriterBeginRecord(w, "mach_exception");
             CLSJSONWriterBeginObject(w);
             CLSJSONWriterEndObject(w);
             CLSJSONWriterEndRecord(w);
             CLSJSONWriterBeginRecord(w, "next");
             CLSJSONWriterBeginArray(w);
             CLSJSONWriterEndArray(w);
             CLSJSONWriterEndRecord(w);
         },
         "{\"mach_exception\":{}}\n{\"next\":[]}\n"},
        {"escapes; ordinary bytes as they are",
         [](CLSJSONWriter* w) {
             CLSJSONWriterBeginRecord(w, "s");
             CLSJSONWriterBeginObject(w);
             CLSJSONWriterStringEntry(w, "q\"k", "a \"b\" c\\d\ne\tf\x01g\rh");
             CLSJSONWriterStringEntry(w, "plain", "caf\xc3\xa9 /x?y=1&z%20");
             CLSJSONWriterStringEntry(w, "none", nullptr);
             CLSJSONWriterEndObject(w);
             CLSJSONWriterEndRecord(w);
         },
         "{\"s\":{\"q\\\"k\":\"a \\\"b\\\" c\\\\d\\ne\\tf\\u0001g\\rh\",\"plain\":\"caf\xc3\xa9 /x?y=1&z%20\","
         "\"none\":\"(null)\"}}\n"},
        {"strings from memory that is gone",
         [](CLSJSONWriter* w) {
             const long page = sysconf(_SC_PAGESIZE);
             // The second page is unmapped, so two + page points at no memory and is written as
             // "(string unreadable)". "tail" has no terminator before that page, so the reader
             // stops at the page boundary and keeps the 4 bytes. The limit of 3 cuts "cut here" to
             // "cut", and null becomes "(null)".
             char* two = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
             // "tail" ends right at a page that is then unmapped.
             char* tail = two + page - 4;
             std::memcpy(tail, "tail", 4);
             munmap(two + page, page);
             CLSJSONWriterBeginRecord(w, "s");
             CLSJSONWriterBeginArray(w);
             CLSJSONWriterArraySafeString(w, "read \"safely\"", 100);
             CLSJSONWriterArraySafeString(w, two + page, 100);
             CLSJSONWriterArraySafeString(w, tail, 100);
             CLSJSONWriterArraySafeString(w, "cut here", 3);
             CLSJSONWriterArraySafeString(w, nullptr, 100);
             CLSJSONWriterEndArray(w);
             CLSJSONWriterEndRecord(w);
             munmap(two, page);
         },
         "{\"s\":[\"read \\\"safely\\\"\",\"(string unreadable)\",\"tail\",\"cut\",\"(null)\"]}\n"},
    };
    std::string all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = written(c.write);
        EXPECT_EQ(text, c.text);
        all += text;
    }
    // Python reads every line as one JSON object.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "r", all);
    int status = 0;
    std::string out = testsupport::runCommand(
        testsupport::python3() + " -c 'import json,sys\nprint(sum(isinstance(json.loads(l), dict) for l in open(sys.argv[1])))' " +
            (dir / "r").string(),
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "6\n");
}

TEST(CLSJSONWriter, DescriptorMinusOneWritesNothing) {
    CLSJSONWriter writer;
    // With descriptor -1 the writer keeps nothing: even a 10000-byte string leaves its used count
    // at 0.
    CLSJSONWriterInit(&writer, -1);
    CLSJSONWriterBeginRecord(&writer, "x");
    CLSJSONWriterStringEntry(&writer, "a", std::string(10000, 'a').c_str());
    CLSJSONWriterEndRecord(&writer);
    EXPECT_EQ(writer.used, 0u);
}

// The maximum 64-bit value must come back exactly. The escaped key and value must return byte for
// byte, and an empty object must read as a dictionary of size 0.
TEST(CLSJSONReader, ReadsWhatTheWriterWrote) {
    const std::string odd = "a \"b\" c\\d\ne\tf\x01g caf\xc3\xa9";
    const std::string text = written([&](CLSJSONWriter* w) {
        CLSJSONWriterBeginRecord(w, "first");
        CLSJSONWriterBeginObject(w);
        CLSJSONWriterUInt64Entry(w, "max", std::numeric_limits<std::uint64_t>::max());
        CLSJSONWriterStringEntry(w, odd.c_str(), odd.c_str());
        CLSJSONWriterKey(w, "empty");
        CLSJSONWriterBeginObject(w);
        CLSJSONWriterEndObject(w);
        CLSJSONWriterBoolEntry(w, "yes", true);
        CLSJSONWriterEndObject(w);
        CLSJSONWriterEndRecord(w);
        CLSJSONWriterBeginRecord(w, "second");
        CLSJSONWriterBeginArray(w);
        CLSJSONWriterBeginArray(w);
        CLSJSONWriterEndArray(w);
        CLSJSONWriterArrayString(w, "x");
        CLSJSONWriterEndArray(w);
        CLSJSONWriterEndRecord(w);
    });
    auto records = readAll(text);
    ASSERT_EQ(records.size(), 2u);
    const platform::Value& first = records[0]["first"];
    EXPECT_EQ(first["max"].asUInt(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(first[odd].asString(), odd);
    EXPECT_TRUE(first["empty"].isDictionary());
    EXPECT_EQ(first["empty"].size(), 0u);
    EXPECT_TRUE(first["yes"].asBool());
    const platform::Value& second = records[1]["second"];
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second.at(0).size(), 0u);
    EXPECT_EQ(second.at(1).asString(), "x");
}

TEST(CLSJSONReader, StringLimitAndDamagedInput) {
    // Strings of up to 10239 bytes are kept. A 10240-byte string is dropped together with the rest
    // of its object, so "t" is lost as well.
    const std::string limit(10239, 'a');
    const std::string over(10240, 'b');
    // In the escape case, 10237 plain bytes plus \n and \" decode to 10239 bytes, though the input
    // holds 10241, so the limit counts decoded bytes. That input also lacks a final newline and
    // still yields a record.
    struct Case {
        const char* name;
        std::string input;
        std::size_t records;
        std::function<void(const std::vector<platform::Value>&)> check;
    } cases[] = {
        {"10239 bytes read", "{\"s\":\"" + limit + "\"}\n", 1,
         [&](const auto& r) { EXPECT_EQ(r[0]["s"].asString(), limit); }},
        {"10240 bytes read as nothing", "{\"s\":\"" + over + "\",\"t\":1}\n", 1,
         [](const auto& r) {
             EXPECT_FALSE(r[0].contains("s"));
             EXPECT_FALSE(r[0].contains("t"));
         }},
        {"10239 bytes after decoding escapes", "{\"s\":\"" + std::string(10237, 'a') + "\\n\\\"\"}", 1,
         [](const auto& r) { EXPECT_EQ(r[0]["s"].asString().size(), 10239u); }},
        {"missing colon ends the object", "{\"a\":1,\"b\" 2,\"c\":3}\n{\"d\":4}\n", 1,
         [](const auto& r) {
             // A missing colon ends the object: entries read before it ("a") stay and later ones
             // ("c") are gone. In the array case, 1 2 3 are read without commas, null cannot be
             // read and ends the array, and 4 is lost, giving size 3.
             EXPECT_EQ(r[0]["a"].asUInt(), 1u);
             EXPECT_FALSE(r[0].contains("c"));
         }},
        {"array without commas; value it cannot read ends it", "{\"a\":[1 2 3,null,4]}\n", 1,
         [](const auto& r) { EXPECT_EQ(r[0]["a"].size(), 3u); }},
        {"bytes that are not UTF-8", "{\"a\":\"\xff\xfe\"}\n", 1,
         [](const auto& r) { EXPECT_EQ(r[0]["a"].asString(), "(invalid UTF8)"); }},
        {"unicode escapes and a surrogate pair", "{\"a\":\"\\u00e9\\ud83d\\ude00\\/\"}\n", 1,
         [](const auto& r) { EXPECT_EQ(r[0]["a"].asString(), "\xc3\xa9\xf0\x9f\x98\x80/"); }},
        {"a bad escape reads as nothing", "{\"a\":\"x\\qy\",\"b\":1}\n", 1,
         [](const auto& r) { EXPECT_FALSE(r[0].contains("a")); }},
        {"signs and fractions are not numbers", "{\"a\":-1}\n", 1,
         [](const auto& r) { EXPECT_FALSE(r[0].contains("a")); }},
        {"truncated last line keeps what it has", "{\"a\":1}\n{\"b\":{\"c\":2", 2,
         [](const auto& r) { EXPECT_EQ(r[1]["b"]["c"].asUInt(), 2u); }},
        {"not an object", "[1]\n", 0, [](const auto&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = readAll(c.input);
        ASSERT_EQ(records.size(), c.records);
        c.check(records);
    }
}

TEST(CLSJSONReader, TwentyLineFileGivesTwentyRecords) {
    std::string text;
    // Twenty one-record lines must give twenty records, the last of them included.
    for (int i = 0; i < 20; ++i) text += "{\"r" + std::to_string(i) + "\":{}}\n";
    auto records = readAll(text);
    ASSERT_EQ(records.size(), 20u);
    EXPECT_TRUE(records[19].contains("r19"));
}

}  // namespace
