// Arbitrary bytes as the inflated text of an activity log, read both ways the
// reader offers: tokens consumed as they are cut (parseLogText) and the whole
// token list first (tokenize, then parseLogTokens). Both must agree on the
// tree, the error, the printed lines and the command-line flag, and a tree
// must encode (or refuse a non-finite number) without failing otherwise.
// Each start of the text that the judge of an inflating log refuses must read
// as the whole text does: the same error and the same printed lines. Fed the
// text piece by piece, the judge must refuse it at the first piece at which
// the start so far, judged at once, is refused, and not at all otherwise.
//
// The first byte chooses the options: bit 0 redaction, bit 1 removal of
// build-specific information, bit 2 the parser's initial command-line flag,
// bit 3 also inflating the bytes, bits 4 to 7 the size of the judge's pieces
// (1 to 16 bytes).
#include "activitylog/ActivityParser.h"
#include "activitylog/Lexer.h"
#include "activitylog/LogErrors.h"
#include "activitylog/LogInflater.h"
#include "platform/StandardOutput.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace lorvane;
using namespace lorvane::activitylog;

namespace {

struct Outcome {
    std::string result;  // the encoded tree, its encoding error, or the parse error
    std::string printed;
    bool isCommandLineLog = false;
};

std::string encoded(const std::shared_ptr<IDEActivityLog>& log) {
    try {
        return encodedJson(*log).dump();
    } catch (const EncodingError& error) {
        return std::string("encoding: ") + error.what();
    }
}

template <class Parse>
Outcome run(bool initialFlag, Parse parse) {
    std::ostringstream out;
    ScopedStandardOutput scoped(out);
    ActivityParser parser;
    parser.setIsCommandLineLog(initialFlag);
    Outcome outcome;
    try {
        outcome.result = encoded(parse(parser));
    } catch (const BrennickError& error) {
        outcome.result = "error: " + error.description();
    }
    outcome.printed = out.str();
    outcome.isCommandLineLog = parser.isCommandLineLog();
    return outcome;
}

[[noreturn]] void mismatch(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "the two ways of reading disagree on %s:\n%s\n----\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const unsigned options = data[0];
    const bool redacted = options & 1;
    const bool withoutBuildSpecificInformation = options & 2;
    const bool initialFlag = options & 4;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    if (options & 8)
        (void)inflateLog(text);

    const Outcome streamed = run(initialFlag, [&](ActivityParser& parser) {
        return parser.parseLogText(text, "/fuzz.xcactivitylog", redacted, withoutBuildSpecificInformation);
    });
    const Outcome listed = run(initialFlag, [&](ActivityParser& parser) {
        Lexer lexer("/fuzz.xcactivitylog");
        const TokenList tokens = lexer.tokenize(text, redacted, withoutBuildSpecificInformation);
        return parser.parseLogTokens(tokens);
    });
    if (streamed.result != listed.result)
        mismatch("the result", streamed.result, listed.result);
    if (streamed.printed != listed.printed)
        mismatch("the printed lines", streamed.printed, listed.printed);
    if (streamed.isCommandLineLog != listed.isCommandLineLog)
        mismatch("the command-line flag", std::to_string(streamed.isCommandLineLog),
                 std::to_string(listed.isCommandLineLog));

    const std::size_t piece = (options >> 4) + 1;
    Lexer::TokenJudge judge;
    std::size_t judged = 0;
    std::optional<std::size_t> refusedAt;
    while (!refusedAt && judged < text.size()) {
        const std::size_t length = std::min(judged + piece, text.size());
        if (judge.judge(std::string_view(text).substr(0, length)) == false)
            refusedAt = length;
        else
            judged = length;
    }
    if (refusedAt ? Lexer::judgeTokens(std::string_view(text).substr(0, *refusedAt)) != false ||
                        Lexer::judgeTokens(std::string_view(text).substr(0, judged)) == false
                  : Lexer::judgeTokens(text) == false)
        mismatch("where the text is refused, judged piece by piece and at once",
                 refusedAt ? std::to_string(*refusedAt) : "nowhere", std::to_string(judged));

    // Of every start of a short text, and of 64 of a longer one, the
    // shortest and the longest that are refused.
    const std::size_t step = std::max<std::size_t>(1, text.size() / 64);
    std::vector<std::size_t> refusedLengths;
    for (std::size_t length = 0; length <= text.size(); length += step)
        if (Lexer::judgeTokens(std::string_view(text).substr(0, length)) == false)
            refusedLengths.push_back(length);
    if (refusedLengths.size() > 2)
        refusedLengths.erase(refusedLengths.begin() + 1, refusedLengths.end() - 1);
    for (const std::size_t length : refusedLengths) {
        const Outcome refused = run(initialFlag, [&](ActivityParser& parser) {
            return parser.parseLogText(text.substr(0, length), "/fuzz.xcactivitylog", redacted,
                                       withoutBuildSpecificInformation);
        });
        if (refused.result != streamed.result)
            mismatch("the result of a refused start", refused.result, streamed.result);
        if (refused.printed != streamed.printed)
            mismatch("the lines printed for a refused start", refused.printed, streamed.printed);
    }
    return 0;
}
