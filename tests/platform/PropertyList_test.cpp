/*
 * Tests for PropertyList, which reads both binary and XML property lists into PropertyListValue
 * trees. Binary inputs come from checked-in fixtures or are built by hand: bplist lays encoded
 * objects out behind the header with an offset table and trailer, and patchTrailer then damages
 * single trailer fields of a good file. XML inputs are wrapped in the standard plist envelope by
 * xml. Each test either compares a parse with an expected Value through operator== or expects
 * PropertyListError, so a wrong value and a crash both show up as failures.
 */
#include "platform/PropertyList.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <sys/stat.h>

using namespace lorvane;
using Value = PropertyListValue;

namespace {

// Every fixture is read from the activitylog folder under the test fixtures directory.
std::string fixture(const std::string& name) {
    return test::readFile(test::fixturesDir() / "activitylog" / name);
}

// A binary property list from encoded objects; references and offsets take
// width bytes each.
std::string bplist(const std::vector<std::string>& objects, std::uint64_t top = 0, int width = 1) {
    // The header takes the first 8 bytes, so the first object always starts at offset 8.
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        // The offset is taken before the object is appended, so it is that object's start.
        offsets.push_back(out.size());
        out += object;
    }
    // The offset table starts right after the last object; the trailer records this position.
    const std::uint64_t table = out.size();
    // Each offset is written big-endian in width bytes: with width 2, offset 300 becomes 0x01
    // 0x2C.
    for (std::uint64_t offset : offsets)
        for (int i = width - 1; i >= 0; --i)
            out += char((offset >> (8 * i)) & 0xFF);
    // The trailer is 32 bytes: six zero bytes, the offset width, the reference width, then three
    // 8-byte fields.
    out += std::string(6, '\0');
    out += char(width);
    // Offsets and references share one width, so callers must encode references inside objects in
    // that same width, as the nested lambda does with width 2.
    out += char(width);
    // The object count, the top object's index and the table's offset, each as 8 bytes big-endian.
    for (std::uint64_t field : {std::uint64_t(objects.size()), top, table})
        for (int i = 7; i >= 0; --i)
            out += char((field >> (8 * i)) & 0xFF);
    return out;
}

// Each int is narrowed to a char, so values up to 0xFF stand for single bytes.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list)
        out += char(b);
    return out;
}

// Overwrites the trailer's big-endian field of width bytes that starts at
// fromEnd bytes before the end of the file.
std::string patchTrailer(std::string file, std::size_t fromEnd, int width, std::uint64_t value) {
    for (int i = 0; i < width; ++i)
        file[file.size() - fromEnd + std::size_t(i)] = char((value >> (8 * (width - 1 - i))) & 0xFF);
    return file;
}

// Wraps a body in the XML declaration, the plist doctype and the plist element, so each case
// states only its values.
std::string xml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
           body + "</plist>\n";
}

}  // namespace

TEST(PropertyList, BothFormatsReadEveryValueType) {
    // Both fixtures hold the same values, so the two parses must compare equal before either is
    // checked on its own.
    const Value binary = PropertyList::parse(fixture("all-types.bplist"));
    const Value text = PropertyList::parse(fixture("all-types.xml"));
    EXPECT_TRUE(binary == text);

    for (const Value* plist : {&binary, &text}) {
        SCOPED_TRACE(plist == &binary ? "binary" : "XML");
        ASSERT_TRUE(plist->asDictionary());
        const auto& members = *plist->asDictionary();
        // The top dictionary keeps its members in a sequence, so both size and order can be
        // checked.
        ASSERT_EQ(members.size(), 18u);
        EXPECT_EQ(members.front().first, "ascii");  // the file's order
        EXPECT_EQ(members.back().first, "nested");

        const auto text = [&](const char* key) { return *plist->find(key)->asString(); };
        EXPECT_EQ(text("ascii"), "plain text");
        EXPECT_EQ(text("long"), "a string longer than fourteen characters");
        // UTF-16 text is converted to UTF-8, including the four-byte form of a character outside
        // the basic plane.
        EXPECT_EQ(text("utf16"), "Grüße, 東京 \xF0\x9F\x98\x80");
        EXPECT_EQ(text("empty"), "");

        EXPECT_EQ(plist->find("small")->asInteger(), 7);
        EXPECT_EQ(plist->find("medium")->asInteger(), 40000);
        EXPECT_EQ(plist->find("large")->asInteger(), 5000000000);
        EXPECT_EQ(plist->find("negative")->asInteger(), -42);
        // A negative integer has no unsigned view, and 2^64 - 1 has no signed one; each accessor
        // answers none when the value does not fit.
        EXPECT_EQ(plist->find("negative")->asUnsignedInteger(), std::nullopt);
        EXPECT_EQ(plist->find("min")->asInteger(), std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ(plist->find("unsignedMax")->asInteger(), std::nullopt);
        EXPECT_EQ(plist->find("unsignedMax")->asUnsignedInteger(), std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ(plist->find("real")->asReal(), 3.25);
        EXPECT_EQ(plist->find("negativeReal")->asNumber(), -0.5);
        // asNumber widens an integer to double, but booleans and dates do not count as numbers.
        EXPECT_EQ(plist->find("small")->asNumber(), 7.0);
        EXPECT_EQ(plist->find("yes")->asBoolean(), true);
        EXPECT_EQ(plist->find("no")->asBoolean(), false);
        EXPECT_EQ(plist->find("date")->asDate(), 700499366.0);  // 2023-03-14T15:09:26Z
        const auto* data = plist->find("data")->asData();
        ASSERT_TRUE(data);
        ASSERT_EQ(data->size(), 20u);
        EXPECT_EQ((*data)[2], 0xFE);

        const auto& array = *plist->find("array")->asArray();
        ASSERT_EQ(array.size(), 4u);
        EXPECT_EQ(*array[1].asString(), "two");
        EXPECT_TRUE(array[2].asArray()->at(1).asArray()->empty());
        EXPECT_TRUE(array[3].asDictionary()->empty());
        EXPECT_EQ(*plist->find("nested")->find("inner")->find("deep")->asArray()->at(0).asString(), "x");

        // Accessors of another type answer none.
        EXPECT_EQ(plist->find("ascii")->asInteger(), std::nullopt);
        EXPECT_EQ(plist->find("yes")->asNumber(), std::nullopt);
        EXPECT_EQ(plist->find("date")->asNumber(), std::nullopt);
        EXPECT_EQ(plist->find("ascii")->find("x"), nullptr);
        EXPECT_EQ(plist->find("absent"), nullptr);
    }
}

TEST(PropertyList, HandBuiltBinaryObjects) {
    // Each case names a hand-built file and either the Value it must parse to or none when it must
    // be refused.
    struct Case {
        const char* name;
        std::string file;
        std::optional<Value> expected;  // none: must be refused
    };
    const Case cases[] = {
        {"4-byte real", bplist({bytes({0x22, 0x3F, 0xC0, 0x00, 0x00})}), Value::real(1.5)},
        {"16-byte negative integer",
         bplist({bytes({0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFE})}),
         Value::integer(-2)},
        {"16-byte integer beyond 64 bits",
         bplist({bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})}), std::nullopt},
        {"integer of 32 bytes", bplist({bytes({0x15}) + std::string(32, '\0')}), std::nullopt},
        {"lone surrogate in UTF-16", bplist({bytes({0x62, 0x00, 0x41, 0xD8, 0x3D})}), Value::string("A\xEF\xBF\xBD")},
        {"non-ASCII byte in an ASCII string", bplist({bytes({0x52, 0x41, 0xE9})}), std::nullopt},
        {"duplicate keys: the last wins",
         bplist({bytes({0xD2, 1, 1, 2, 3}), bytes({0x51, 'k'}), bytes({0x10, 1}), bytes({0x10, 2})}),
         Value::dictionary({{"k", Value::integer(2)}})},
        {"key that is not a string", bplist({bytes({0xD1, 1, 1}), bytes({0x10, 1})}), std::nullopt},
        {"one object referred to twice", bplist({bytes({0xA2, 1, 1}), bytes({0x51, 'x'})}),
         Value::array({Value::string("x"), Value::string("x")})},
        {"reference past the object count", bplist({bytes({0xA1, 5})}), std::nullopt},
        {"array longer than the file", bplist({bytes({0xAF, 0x10, 0xFF, 0})}), std::nullopt},
        {"data count with a 64-bit maximum",
         bplist({bytes({0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}), std::nullopt},
        {"negative data count", bplist({bytes({0x4F, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}),
         std::nullopt},
        {"UTF-16 count overflowing when doubled",
         bplist({bytes({0x6F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}), std::nullopt},
        {"extended count that is not an integer", bplist({bytes({0x5F, 0x22, 0, 0, 0, 0})}), std::nullopt},
        {"array that contains itself", bplist({bytes({0xA1, 0})}), std::nullopt},
        {"two arrays containing each other", bplist({bytes({0xA1, 1}), bytes({0xA1, 0})}), std::nullopt},
        {"null", bplist({bytes({0x00})}), std::nullopt},
        {"keyed-archive reference", bplist({bytes({0x80, 1})}), std::nullopt},
        {"set", bplist({bytes({0xC0})}), std::nullopt},
        {"date with a short marker", bplist({bytes({0x32, 0, 0, 0, 0})}), std::nullopt},
    };
    // Refusals must throw PropertyListError specifically; any other exception or a crash fails the
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_TRUE(PropertyList::parse(c.file) == *c.expected);
        } else {
            EXPECT_THROW(PropertyList::parse(c.file), PropertyListError);
        }
    }
}

TEST(PropertyList, NestingIsLimitedAndSharedObjectsAreReadOnce) {
    // Arrays nested in each other: object i holds object i + 1, the last is empty.
    const auto nested = [](int arrays) {
        // With 2-byte references, indexes up to 65535 fit, enough for maximumDepth levels; each
        // reference is split into its high and low byte.
        std::vector<std::string> objects;
        for (int i = 0; i + 1 < arrays; ++i)
            objects.push_back(bytes({0xA1, (i + 1) >> 8, (i + 1) & 0xFF}));
        // The last object is an empty array, ending the chain.
        objects.push_back(bytes({0xA0}));
        return bplist(objects, 0, 2);
    };
    const auto depthOf = [](const Value& value) {
        // Counts levels through arrays of exactly one element and gives -1 unless the chain ends
        // in an empty array, so a shortened or reshaped parse cannot pass.
        int depth = 1;
        const Value* level = &value;
        for (; level->asArray() && level->asArray()->size() == 1; ++depth)
            level = &level->asArray()->front();
        return level->asArray() && level->asArray()->empty() ? depth : -1;
    };
    // Exactly maximumDepth levels are accepted and one more is refused, which pins the limit at
    // its boundary.
    EXPECT_EQ(depthOf(PropertyList::parse(nested(PropertyList::maximumDepth))), PropertyList::maximumDepth);
    EXPECT_THROW(PropertyList::parse(nested(PropertyList::maximumDepth + 1)), PropertyListError);

    std::string deepXml;
    // Opens maximumDepth + 1 arrays, one level past the limit, to check that the XML reader keeps
    // the same limit.
    for (int i = 0; i <= PropertyList::maximumDepth; ++i)
        deepXml += "<array>";
    for (int i = 0; i <= PropertyList::maximumDepth; ++i)
        deepXml += "</array>";
    EXPECT_THROW(PropertyList::parse(xml(deepXml)), PropertyListError);

    // Sixty levels, each an array holding the next level twice: 2^60 paths
    // through 61 objects must not be walked one by one.
    std::vector<std::string> levels;
    // Level i refers to level i + 1 in both of its slots.
    for (int i = 0; i < 60; ++i)
        levels.push_back(bytes({0xA2, i + 1, i + 1}));
    // The leaf is the object the parse must read as true.
    levels.push_back(bytes({0x09}));
    const Value shared = PropertyList::parse(bplist(levels));
    const Value* level = &shared;
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(level->asArray()) << "level " << i;
        ASSERT_EQ(level->asArray()->size(), 2u) << "level " << i;
        // Both slots must hold equal values at every level, so sharing never changes what is read.
        EXPECT_TRUE(level->asArray()->front() == level->asArray()->back()) << "level " << i;
        level = &level->asArray()->back();
    }
    EXPECT_EQ(level->asBoolean(), true);
}

TEST(PropertyList, DamagedBinaryFilesAreRefused) {
    // The good fixture must parse first, so each refusal below comes from its damage alone.
    const std::string good = fixture("all-types.bplist");
    ASSERT_NO_THROW(PropertyList::parse(good));
    struct Case { const char* name; std::string file; };
    // The patched cases change one trailer field each, at the offsets bplist's layout gives: 26,
    // 25, 24, 16 or 8 bytes from the end.
    const Case cases[] = {
        {"truncated trailer (fixture)", fixture("truncated-trailer.bplist")},
        {"offset past the end (fixture)", fixture("offset-past-end.bplist")},
        {"cyclic reference (fixture)", fixture("cyclic-reference.bplist")},
        {"header only", "bplist00"},
        {"other version", "bplist01" + good.substr(8)},
        {"offset size 0", patchTrailer(good, 26, 1, 0)},
        {"offset size 9", patchTrailer(good, 26, 1, 9)},
        {"reference size 0", patchTrailer(good, 25, 1, 0)},
        {"no objects", patchTrailer(good, 24, 8, 0)},
        {"object count beyond the file", patchTrailer(good, 24, 8, std::uint64_t(1) << 62)},
        {"object count of 2^64 - 1", patchTrailer(good, 24, 8, ~std::uint64_t(0))},
        {"top object past the count", patchTrailer(good, 16, 8, ~std::uint64_t(0) >> 1)},
        {"offset table in the header", patchTrailer(good, 8, 8, 3)},
        {"offset table past the end", patchTrailer(good, 8, 8, good.size() + 1)},
        {"offset table at 2^64 - 1", patchTrailer(good, 8, 8, ~std::uint64_t(0))},
    };
    // Every prefix of the good file, from empty to one byte short, is then also required to throw
    // PropertyListError, so no length check can read past the input.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(PropertyList::parse(c.file), PropertyListError);
    }
    // Every cut of a valid file is refused cleanly.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_THROW(PropertyList::parse(good.substr(0, size)), PropertyListError) << "size " << size;
}

TEST(PropertyList, XmlValuesAndErrors) {
    struct Case {
        std::string body;
        std::optional<Value> expected;  // none: must be refused
    };
    // The XML cases cover hexadecimal and signed integers at the int64 limits, reals in several
    // spellings, dates with leap days, base64 with whitespace, entities, duplicate keys and
    // misplaced elements.
    const Case cases[] = {
        {"<integer> 0x1F </integer>", Value::integer(31)},
        {"<integer>-9223372036854775808</integer>", Value::integer(std::numeric_limits<std::int64_t>::min())},
        {"<integer>+5</integer>", Value::integer(5)},
        {"<integer>-9223372036854775809</integer>", std::nullopt},
        {"<integer>18446744073709551616</integer>", std::nullopt},
        {"<integer>12abc</integer>", std::nullopt},
        {"<integer></integer>", std::nullopt},
        {"<real>+1.5</real>", Value::real(1.5)},
        {"<real>1e3</real>", Value::real(1000)},
        {"<real>-infinity</real>", Value::real(-INFINITY)},
        {"<real>nan</real>", Value::real(NAN)},
        {"<real>1,5</real>", std::nullopt},
        {"<date>2001-01-01T00:00:00Z</date>", Value::date(0)},
        {"<date>1970-01-01T00:00:00Z</date>", Value::date(-978307200)},
        {"<date>2024-02-29T23:59:59Z</date>", Value::date(730943999)},
        {"<date>2023-02-29T00:00:00Z</date>", std::nullopt},
        {"<date>2023-13-01T00:00:00Z</date>", std::nullopt},
        {"<date>2023-01-01 00:00:00</date>", std::nullopt},
        {"<data>\n\tAAH+\n\t/w==\n</data>", Value::data({0x00, 0x01, 0xFE, 0xFF})},
        {"<data>A*A=</data>", std::nullopt},
        {"<string>a &amp; b &lt; &#x1F600;</string>", Value::string("a & b < \xF0\x9F\x98\x80")},
        {"<string/>", Value::string("")},
        {"<string>a<b/></string>", std::nullopt},
        {"<true/>", Value::boolean(true)},
        {"<false></false>", Value::boolean(false)},
        {"<true>yes</true>", std::nullopt},
        {"<dict><key>a</key><true/><key>a</key><false/></dict>", Value::dictionary({{"a", Value::boolean(false)}})},
        {"<dict><!-- note --><key>a</key>\n<array/></dict>", Value::dictionary({{"a", Value::array({})}})},
        {"<dict><key>a</key></dict>", std::nullopt},
        {"<dict><true/></dict>", std::nullopt},
        {"<dict>text<key>a</key><true/></dict>", std::nullopt},
        {"<array><key>a</key></array>", std::nullopt},
        {"<set/>", std::nullopt},
        {"<true/><false/>", std::nullopt},
        {"", std::nullopt},
        {"<array>", std::nullopt},
    };
    // Cases with no expected value must throw PropertyListError; the others must equal their
    // Value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        if (c.expected) {
            EXPECT_TRUE(PropertyList::parse(xml(c.body)) == *c.expected);
        } else {
            EXPECT_THROW(PropertyList::parse(xml(c.body)), PropertyListError);
        }
    }

    // Each of these misses the plist root, has two roots or has text after the root, and is passed
    // without the xml wrapper.
    for (const std::string document : {"", "not xml", "<dict/>", "<plist><true/></plist><plist/>",
                                       "<plist><true/></plist>trailing"}) {
        SCOPED_TRACE(document);
        EXPECT_THROW(PropertyList::parse(document), PropertyListError);
    }
    // A plist element alone, with no declaration or doctype, is still accepted.
    EXPECT_EQ(PropertyList::parse("<plist><true/></plist>").asBoolean(), true);

    // Entities that expand without bound are refused rather than expanded.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">";
    // Entity b holds ten references to a, c ten to b, and so on, so a's 10 characters grow tenfold
    // at each name and j would expand to 10^10 characters.
    for (char name = 'b'; name <= 'j'; ++name) {
        laughs += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += std::string("&") + char(name - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><plist><string>&j;</string></plist>";
    // The parse must refuse this document with PropertyListError rather than expand it.
    EXPECT_THROW(PropertyList::parse(laughs), PropertyListError);
}

TEST(PropertyList, ReadFileRefusesFoldersPipesAndMissingFiles) {
    test::TempDir dir;
    // A folder, a missing file and an empty file are each refused with PropertyListError.
    EXPECT_THROW(PropertyList::readFile(dir.path().string()), PropertyListError);
    EXPECT_THROW(PropertyList::readFile((dir / "absent.plist").string()), PropertyListError);
    test::writeFile(dir / "empty.plist", "");
    EXPECT_THROW(PropertyList::readFile((dir / "empty.plist").string()), PropertyListError);
    // Opening a pipe would wait for a writer, and a device may never end.
    ASSERT_EQ(::mkfifo((dir / "pipe.plist").c_str(), 0600), 0);
    EXPECT_THROW(PropertyList::readFile((dir / "pipe.plist").string()), PropertyListError);
    // A device that never reaches its end, like a pipe, must be refused instead of read.
    EXPECT_THROW(PropertyList::readFile("/dev/zero"), PropertyListError);
    // readFile parses a real file through the same path as parse, as the lookup of its small
    // member shows.
    EXPECT_EQ(PropertyList::readFile((test::fixturesDir() / "activitylog" / "all-types.xml").string())
                  .find("small")
                  ->asInteger(),
              7);
}
