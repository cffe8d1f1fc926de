#include "lsp/ReadWritePace.h"

#include "lsp/LanguageServerProtocol.h"
#include "platform/Log.h"
#include "support/HeapCount.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

using namespace lorvane;
using lorvane::test::LogCapture;

namespace {

constexpr std::size_t kBound = 4096;

const Logger& paceLogger() {
    static const Logger instance("com.orrelin.lorvane.test", "ReadWritePace");
    return instance;
}

const std::string kBodiesDropped = "[server stdout] More than 4096 bytes would wait for the main thread: dropping the "
                                   "notifications and requests of the server that are not handled until it has "
                                   "taken what waits";
const std::string kRepliesDropped = "[server stdin] More than 4096 bytes of replies would wait to be written to the "
                                    "language server: its requests go unanswered until it has taken those that wait";

// A body of size bytes that routing handles ("$/progress") or drops unread
// ("window/logMessage").
std::string body(bool handled, std::size_t size) {
    std::string text = handled ? R"({"method":"$/progress","params":")" : R"({"method":"window/logMessage","params":")";
    text.append(size - text.size() - 2, 'x');
    return text + "\"}";
}

// One batch from the reader, or one release from the main thread; then the
// reader asks whether it may read on.
struct ReadStep {
    std::vector<std::string> batch;  // admitted when not empty
    std::size_t taken = 0;           // released otherwise
    std::vector<std::size_t> kept;   // the sizes of the bodies kept
    bool mayRead = true;
    int resumes = 0;  // in all so far
    int notices = 0;  // in all so far
};

struct ReadCase {
    const char* name;
    std::vector<ReadStep> steps;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::string handled(std::size_t size) { return body(true, size); }
std::string unhandled(std::size_t size) { return body(false, size); }
constexpr std::size_t cost(std::size_t size) { return size + ReadWritePace::costPerBody; }

class PaceReadingTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PaceReadingTest, ReadsWithinTheBoundAndResumesWhenTheMainThreadCatchesUp) {
    LogCapture logs;
    ReadWritePace pace(paceLogger(), "[server stdout]", "[server stdin]", kBound);
    int resumes = 0;
    pace.setResumeHandler([&] { ++resumes; });
    std::size_t waiting = 0;
    int index = 0;
    for (const ReadStep& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (!step.batch.empty()) {
            std::vector<std::string> bodies = step.batch;
            const std::size_t admitted = pace.admit(bodies);
            std::vector<std::size_t> kept;
            std::size_t keptCost = 0;
            for (const auto& body : bodies) {
                kept.push_back(body.size());
                keptCost += ReadWritePace::cost(body);
            }
            EXPECT_EQ(kept, step.kept);
            EXPECT_EQ(admitted, keptCost);
            waiting += admitted;
        } else {
            pace.taken(step.taken);
            waiting -= step.taken;
        }
        EXPECT_EQ(pace.bytesAwaitingMainThread(), waiting);
        EXPECT_EQ(resumes, step.resumes);
        EXPECT_EQ(pace.mayRead(), step.mayRead);
        EXPECT_EQ(pace.isPaused(), !step.mayRead);
        EXPECT_EQ(logs.count(kBodiesDropped), std::size_t(step.notices)) << logs.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaceReadingTest,
    ::testing::Values(
        ReadCase{"WithinTheBound", {{{handled(1000), unhandled(1000)}, 0, {1000, 1000}, true, 0, 0}}},
        ReadCase{"PausedPastTheBoundUntilTheReleaseThatBringsItBack",
                 {{{handled(2000), handled(2000)}, 0, {2000, 2000}, false, 0, 0},
                  {{handled(1000)}, 0, {1000}, false, 0, 0},
                  {{}, cost(1000), {}, false, 0, 0},  // still past it
                  {{}, cost(2000), {}, true, 1, 0},
                  {{}, cost(2000), {}, true, 1, 0}}},  // not paused any more: no resume
        ReadCase{"ABodyLargerThanTheBoundGoesWhileNothingWaits",
                 {{{unhandled(10000)}, 0, {10000}, false, 0, 0}, {{}, cost(10000), {}, true, 1, 0}}},
        ReadCase{"UnhandledBodiesPastTheBoundAreDroppedAndHandledOnesKept",
                 {{{handled(3000), unhandled(1000), unhandled(100), handled(2000)}, 0, {3000, 2000}, false, 0, 1},
                  {{unhandled(100)}, 0, {}, false, 0, 1},
                  {{}, cost(3000), {}, true, 1, 1},
                  {{unhandled(100)}, 0, {100}, true, 1, 1}}},
        ReadCase{"TheDroppedBodiesAreSaidAgainOnceTheMainThreadCaughtUp",
                 {{{handled(3000), unhandled(1000)}, 0, {3000}, true, 0, 1},
                  {{}, cost(3000), {}, true, 0, 1},
                  {{handled(3000), unhandled(1000)}, 0, {3000}, true, 0, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bodies past the bound that routing does not handle are counted by what a
// glance at their end shows: those that are not messages (their reason
// logged) apart from the notifications and requests that are not handled,
// which every other body counts as, whatever a parse would find inside it.
// The counts add up to what was dropped, and nothing names a cause that the
// body does not have: the parser refuses each body counted as no message,
// and takes the blank space behind one counted as a message.
TEST(ReadWritePace, BodiesDroppedPastTheBoundAreCountedByWhatAGlanceShows) {
    const std::string method = R"({"method":"window/logMessage")";
    const std::string cutShort = method + R"(,"params":{"type":3,"message":"hi)";
    const std::string junkBehind = method + "}x";
    const std::string blankBehind = method + "}" + std::string(kMaximumJsonTokenBytes, ' ');
    const std::string tooMuchBlankBehind = blankBehind + "\n";
    // Only a parse tells these from messages.
    const std::string notUtf8Inside = method + ",\"params\":\"caf\xe9\"}";
    const std::string notJsonInside = method + ",\"params\":}";
    const std::string notAMessage = method + R"(,"id":-1})";
    const std::string message = unhandled(100);
    for (const std::string& body : {cutShort, junkBehind, tooMuchBlankBehind})
        EXPECT_THROW(LanguageServerProtocol::parseBody(body), DecodingError);
    EXPECT_NO_THROW(LanguageServerProtocol::parseBody(blankBehind));

    const auto reasonSaid = [](const std::string& reason) {
        return "[server stdout] More than 4096 bytes would wait for the main thread: dropping the bodies that are "
               "not messages (" + reason + ") until it has taken what waits";
    };
    const auto unreadableCounted = [](std::size_t count, std::size_t bytes) {
        return "[server stdout] Dropped " + std::to_string(count) + " bodies that are not messages (" +
               std::to_string(bytes) + " bytes)";
    };
    const auto messagesCounted = [](std::size_t count, std::size_t bytes) {
        return "[server stdout] Dropped " + std::to_string(count) +
               " notifications and requests of the server that are not handled (" + std::to_string(bytes) + " bytes)";
    };
    struct Case {
        const char* name;
        std::vector<std::string> dropped;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"bodies that are not messages alone",
         {cutShort, junkBehind, tooMuchBlankBehind},
         {reasonSaid("text that is not JSON"),
          unreadableCounted(3, cutShort.size() + junkBehind.size() + tooMuchBlankBehind.size())}},
        {"among notifications that are not handled",
         {message, cutShort, message},
         {kBodiesDropped, reasonSaid("text that is not JSON"), messagesCounted(2, 2 * message.size()),
          unreadableCounted(1, cutShort.size())}},
        {"bodies that only a parse tells apart",
         {notUtf8Inside, notJsonInside, notAMessage, blankBehind},
         {kBodiesDropped, messagesCounted(4, notUtf8Inside.size() + notJsonInside.size() + notAMessage.size() +
                                                 blankBehind.size())}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        ReadWritePace pace(paceLogger(), "[server stdout]", "[server stdin]", kBound);
        std::vector<std::string> bodies{handled(kBound)};
        bodies.insert(bodies.end(), c.dropped.begin(), c.dropped.end());
        pace.admit(bodies);
        EXPECT_EQ(bodies.size(), 1u);
        pace.finishRuns();
        std::vector<std::string> messages;
        for (const auto& record : logs.records())
            messages.push_back(record.message);
        EXPECT_EQ(messages, c.logged);
    }
}

// Dropping a body costs what reading its method did, whatever its size:
// nothing of it is parsed or copied, so a dropped body of 32 MiB takes next
// to no memory, be it a message or one that only a parse finds is none.
TEST(ReadWritePace, DroppingALargeBodyTakesNextToNoMemory) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "AddressSanitizer's heap figures are read only where work looks at them";
    const std::size_t size = std::size_t(32) << 20;
    const std::string message = unhandled(size);
    const std::string notUtf8AtItsEnd = [&] {
        std::string body = message;
        body[size - 3] = '\xe9';
        return body;
    }();
    for (const std::string* body : {&message, &notUtf8AtItsEnd}) {
        LogCapture logs;
        ReadWritePace pace(paceLogger(), "[server stdout]", "[server stdin]", kBound);
        std::vector<std::string> bodies{handled(kBound), *body};
        const lorvane::test::HeapGrowth heap;
        pace.admit(bodies);
        EXPECT_LT(heap.most(), std::size_t(4) << 20);
        EXPECT_EQ(bodies.size(), 1u);
        EXPECT_EQ(logs.count(kBodiesDropped), 1u) << logs.dump();
    }
}

// The writer queues its own frames and replies, the server takes bytes, and
// a reply is offered to the pace.
struct WriteStep {
    enum Kind { own, reply, take } kind;
    std::size_t bytes;
    bool queued = true;          // for a reply: whether the pace lets it join
    std::size_t repliesWaiting;  // after the step
    int notices = 0;             // in all so far
};

struct WriteCase {
    const char* name;
    std::vector<WriteStep> steps;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class PaceWritingTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PaceWritingTest, BoundsTheRepliesThatWaitAndNothingElse) {
    LogCapture logs;
    ReadWritePace pace(paceLogger(), "[server stdout]", "[server stdin]", kBound);
    std::size_t toWrite = 0;
    int index = 0;
    for (const WriteStep& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.kind) {
        case WriteStep::own:
            pace.queued(step.bytes, false);
            toWrite += step.bytes;
            break;
        case WriteStep::reply:
            EXPECT_EQ(pace.mayQueueReply(step.bytes, toWrite), step.queued);
            if (step.queued) {
                pace.queued(step.bytes, true);
                toWrite += step.bytes;
            }
            break;
        case WriteStep::take:
            toWrite -= std::min(step.bytes, toWrite);
            break;
        }
        EXPECT_EQ(pace.replyBytesToWrite(toWrite), step.repliesWaiting);
        EXPECT_EQ(logs.count(kRepliesDropped), std::size_t(step.notices)) << logs.dump();
    }
}

using W = WriteStep;

INSTANTIATE_TEST_SUITE_P(
    Cases, PaceWritingTest,
    ::testing::Values(
        WriteCase{"RepliesPastTheBoundAreDroppedAndSaidOnce",
                  {{W::reply, 2000, true, 2000}, {W::reply, 2000, true, 4000}, {W::reply, 2000, false, 4000, 1},
                   {W::reply, 96, true, 4096, 1}, {W::reply, 1, false, 4096, 1}}},
        // A server that is slow to take a large document still gets its
        // replies, and the client's own frames are always queued.
        WriteCase{"TheClientsOwnFramesNeitherCountNorAreDropped",
                  {{W::own, 100000, true, 0}, {W::reply, 3000, true, 3000}, {W::own, 100000, true, 3000},
                   {W::reply, 1000, true, 4000}, {W::take, 100000, true, 4000}, {W::reply, 100, false, 4000, 1},
                   {W::take, 3000, true, 1000, 1}, {W::reply, 100, true, 1100, 1}}},
        WriteCase{"RepliesTakenInPartCountWhatIsLeftOfThem",
                  {{W::reply, 300, true, 300}, {W::own, 300, true, 300}, {W::reply, 300, true, 600},
                   {W::reply, 300, true, 900}, {W::take, 450, true, 600}, {W::take, 300, true, 450},
                   {W::reply, 3647, false, 450, 1}, {W::reply, 3646, true, 4096, 1}}},
        WriteCase{"TheDroppedRepliesAreSaidAgainOnceTheServerTookThemAll",
                  {{W::reply, 3000, true, 3000}, {W::reply, 3000, false, 3000, 1}, {W::take, 2999, true, 1, 1},
                   {W::reply, 4096, false, 1, 1}, {W::take, 1, true, 0, 1}, {W::reply, 3000, true, 3000, 1},
                   {W::reply, 3000, false, 3000, 2}}},
        WriteCase{"AReplyLargerThanTheBoundGoesWhenNoOtherWaits",
                  {{W::own, 10000, true, 0}, {W::reply, 5000, true, 5000}, {W::reply, 1, false, 5000, 1}}},
        // The connection ended, or the process went: nothing waits any more.
        WriteCase{"NothingWaitsOnceAllIsGone",
                  {{W::reply, 4000, true, 4000}, {W::own, 50, true, 4000}, {W::take, 1000000, true, 0},
                   {W::reply, 4000, true, 4000}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
