#include "buildsteps/ReportEncoding.h"

#include "activitylog/IDEActivityLog.h"
#include "buildsteps/Reporter.h"
#include "platform/MemoryLimit.h"
#include "support/HeapCount.h"
#include "support/ReportTesting.h"
#include "support/StepTrees.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

using namespace lorvane;
using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::test;
using nlohmann::ordered_json;

namespace {

TEST(ReportEncoding, KeepsOrderIntegersDoublesAndSlashes) {
    ordered_json document = ordered_json::object();
    document["zeta"] = "a/b\\c";
    document["alpha"] = std::numeric_limits<std::uint64_t>::max();
    document["min"] = std::numeric_limits<std::int64_t>::min();
    document["doubles"] = {0.1, 1.5, 1e300, 978307200.123456, -0.0, 2.0};
    document["empty"] = ordered_json::array();
    document["text"] = "\xff" "é";

    const std::string bytes = encodeReport(document);
    EXPECT_EQ(bytes,
              "{\n"
              "  \"zeta\": \"a/b\\\\c\",\n"
              "  \"alpha\": 18446744073709551615,\n"
              "  \"min\": -9223372036854775808,\n"
              "  \"doubles\": [\n"
              "    0.1,\n"
              "    1.5,\n"
              "    1e+300,\n"
              "    978307200.123456,\n"
              "    -0.0,\n"
              "    2.0\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"text\": \"\xef\xbf\xbd\xc3\xa9\"\n"
              "}");

    const auto back = ordered_json::parse(bytes);
    EXPECT_EQ(back["alpha"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    const double exact[] = {0.1, 1.5, 1e300, 978307200.123456, -0.0, 2.0};
    for (std::size_t i = 0; i < std::size(exact); ++i)
        EXPECT_EQ(back["doubles"][i].get<double>(), exact[i]);
}

TEST(ReportEncoding, RefusesNonFiniteNumbersAndWritesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        ordered_json document;
        std::string message;
    };
    const Case cases[] = {
        {"top", ordered_json(nan), "Unable to encode the non-finite number nan of \"\" in JSON"},
        {"member", ordered_json{{"ok", 1.0}, {"duration", infinity}},
         "Unable to encode the non-finite number inf of \"duration\" in JSON"},
        {"deep", ordered_json::array({ordered_json{{"subSteps", {ordered_json{{"ts", -infinity}}}}}}),
         "Unable to encode the non-finite number -inf of \"ts\" in JSON"},
        {"in an array member", ordered_json{{"times", {1.0, nan}}},
         "Unable to encode the non-finite number nan of \"times\" in JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingOutput output;
        try {
            writeReport(ordered_json(c.document), output);
            ADD_FAILURE() << "no error";
        } catch (const lorvane::activitylog::EncodingError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_TRUE(output.values.empty());
    }
}

TEST(ReportEncoding, WritesTheWholeDocumentInOneCall) {
    RecordingOutput output;
    writeReport(ordered_json::array(), output);
    EXPECT_EQ(output.onlyBytes(), "[]");
}

// A document whose encoding takes the heap up to a memory limit's ceiling is
// freed where no refusal reaches it, since freeing a JSON value allocates:
// the work ends, or stops at the limit, and the next check stops it.
TEST(ReportEncoding, FreesADocumentEncodedUpToAMemoryLimitsCeiling) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "under AddressSanitizer only the checks hold a limit";
    const std::size_t limit = std::size_t(64) << 20;
    const auto manyElements = [] {
        ordered_json document = ordered_json::array();
        for (int n = 0; n < 100000; ++n)
            document.push_back(n);
        return document;
    };
    // The most heap that encoding the document takes at once.
    std::size_t encoding = 0;
    {
        const ordered_json document = manyElements();
        const std::size_t before = memory::heapInUse();
        memory::resetHeapPeak();
        const std::string text = encodeReport(document);
        encoding = memory::heapPeak() - before;
    }
    const memory::Limit held(limit);
    std::optional<lorvane::test::HeapFilled> full;
    try {
        // The document a temporary, as a report's pieces are.
        const std::string text = encodeReport([&] {
            ordered_json document = manyElements();
            full.emplace(memory::heapCeiling(limit), encoding);
            return document;
        }());
    } catch (const memory::LimitExceeded&) {
    }
    full.reset();
    EXPECT_THROW(memory::checkHeap(), memory::LimitExceeded);
}

// An output that keeps the bytes it is given and then fills the heap, as
// other work of the process may, so that once the text it was given is freed
// the heap is at a memory limit's ceiling, until the output goes.
class OutputThatFillsTheHeap : public ReporterOutput {
public:
    explicit OutputThatFillsTheHeap(std::size_t ceiling) : m_ceiling(ceiling) {}
    void write(const ReportValue& value) override {
        const std::string& text = std::get<std::string>(value);
        bytes = text;
        // Past the ceiling by the text's block, which its writer frees after this.
        const memory::RefusalsHere unrefused(false);
        full.emplace(m_ceiling + malloc_usable_size(const_cast<char*>(text.data())) + sizeof(std::size_t));
    }

    std::string bytes;
    std::optional<lorvane::test::HeapFilled> full;

private:
    std::size_t m_ceiling;
};

// Each JSON report, given to an output that then fills the heap to a memory
// limit's ceiling, is written whole and frees its document (freeing a JSON
// value allocates) where no refusal reaches it: never std::terminate.
TEST(ReportEncodingDeathTest, EachJsonReportFreesItsDocumentWithTheHeapAtAMemoryLimitsCeiling) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "AddressSanitizer's allocator refuses nothing";
    const BuildStep steps = stepsOfFixtureLog();
    const std::size_t limit = std::size_t(64) << 20;
    for (const Reporter reporter :
         {Reporter::json, Reporter::flatJson, Reporter::summaryJson, Reporter::chromeTracer, Reporter::issues}) {
        SCOPED_TRACE(rawValue(reporter));
        const auto writer = makeLogReporter(reporter);
        RecordingOutput whole;
        writer->report(steps, whole, "");
        const std::string expected = whole.onlyBytes();
        const auto reported = [&] {
            OutputThatFillsTheHeap output(memory::heapCeiling(limit));
            {
                const memory::Limit held(limit);
                writer->report(steps, output, "");
                output.full.reset();
            }
            std::_Exit(output.bytes == expected ? 0 : 1);
        };
        EXPECT_EXIT(reported(), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
