#include "buildsteps/ReportEncoding.h"

#include "activitylog/IDEActivityLog.h"
#include "support/ReportTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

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
            writeReport(c.document, output);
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

}  // namespace
