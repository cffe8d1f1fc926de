// The HTML report opened where users open it: headless Chromium, from disk,
// with the network cut off. Each page is loaded as a copy that first listens
// for resources that fail to load and finally lists them, with where every
// selectable chart element of the page leads; Chromium prints every console
// message (uncaught errors included) on its error output.

#include "../bench/GeneratedActivityLog.h"
#include "buildsteps/HtmlReporter.h"
#include "buildsteps/ReporterOutput.h"
#include "platform/StandardOutput.h"
#include "support/Program.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace lorvane;
using namespace lorvane::buildsteps;
using namespace lorvane::logcommand::test;
namespace fs = std::filesystem;

namespace {

// Put first in the page's head: records the resources that fail to load, and
// once the page has loaded writes them, the chart navigation targets, the
// visible elements that reach past the page's right edge, and whether each
// shown text holding U+202E sits in an isolating element (of its own: no
// other text between it and that element) into <pre id="harness">.
const char* const kHarness = R"(<script>
window.harnessFailed = [];
window.addEventListener('error', (e) => {
  if (e.target && e.target !== window) window.harnessFailed.push(e.target.src || e.target.href || e.target.outerHTML);
}, true);
window.addEventListener('load', () => setTimeout(() => {
  const pre = document.createElement('pre');
  pre.id = 'harness';
  const navigation = typeof navigationTarget === 'undefined' ? [] : selectableSteps.map(navigationTarget);
  const page = document.documentElement.clientWidth;
  const wide = [...document.body.querySelectorAll('*')].filter((e) => {
    const box = e.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && (box.right > page + 1 || box.left < -1);
  }).map((e) => e.tagName + '#' + e.id + '.' + String(e.className?.baseVal ?? e.className));
  if (document.documentElement.scrollWidth > page) wide.push('scrolls sideways');
  const isolating = (e) => ['isolate', 'isolate-override', 'plaintext'].includes(getComputedStyle(e).unicodeBidi);
  const marked = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.includes('\u202e') || node.parentElement.closest('script, style, title')) continue;
    let element = node.parentElement;
    while (element && element !== document.body && !isolating(element) && element.textContent === node.data)
      element = element.parentElement;
    marked.push({ text: node.data.substring(0, 60), isolated: !!element && element !== document.body && isolating(element) });
  }
  pre.textContent = JSON.stringify({ failed: window.harnessFailed, navigation, wide, marked });
  document.body.appendChild(pre);
}, 0));
</script>)";

// Holds what one Chromium run reports about a page: the DOM from --dump-dom, the console lines
// taken from Chromium's error output, and the fields read from the harness's JSON.
struct LoadedPage {
    std::string dom;
    std::vector<std::string> console;
    // The src, href or markup of each element whose load fired an error event, as recorded by the
    // harness.
    std::vector<std::string> failed;
    std::vector<std::string> navigation;  // local paths, query included
    std::vector<std::string> wide;        // elements past the page's right edge
    std::vector<std::string> unisolated;  // texts with U+202E outside an isolating element
    std::size_t marked = 0;               // texts with U+202E shown
};

// Flags used for every Chromium run. The host-resolver rule maps every host to a not-found
// address, so any network fetch fails and shows up as a failed resource. Logging goes to stderr so
// openPage can pick out console lines. The virtual time budget lets timers and chart rendering
// settle before the DOM is dumped. The fixed 1280-pixel width is the width the harness checks
// against.
std::vector<std::string> chromiumArguments(const fs::path& profile) {
    return {"--headless", "--no-sandbox", "--disable-gpu", "--host-resolver-rules=MAP * ~NOTFOUND",
            "--user-data-dir=" + profile.string(), "--enable-logging=stderr", "--v=0",
            "--virtual-time-budget=5000", "--window-size=1280,2200"};
}

// Starts the chromium binary found on the path and waits up to one minute for it to start and
// three for it to finish. A failed wait is recorded as a test failure, but the function still
// returns whatever output was read. Standard error is read only when errors is given.
std::string runChromium(const std::vector<std::string>& arguments, std::string* errors) {
    QProcess chromium;
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    chromium.start("chromium", list);
    EXPECT_TRUE(chromium.waitForStarted(60'000)) << "chromium is missing: run tools/setup";
    EXPECT_TRUE(chromium.waitForFinished(180'000)) << "chromium did not finish";
    if (errors)
        *errors = chromium.readAllStandardError().toStdString();
    return chromium.readAllStandardOutput().toStdString();
}

// Opens folder/page (and query) through a harness copy of the page.
LoadedPage openPage(const fs::path& folder, const std::string& page, const std::string& query = "") {
    std::string html = test::readFile(folder / page);
    const std::size_t head = html.find("<head>");
    EXPECT_NE(head, std::string::npos) << page;
    // Inserting right after the six characters of "<head>" puts the harness ahead of every
    // stylesheet and script. Its capturing error listener is then in place before any of them can
    // fail to load.
    html.insert(head + 6, kHarness);
    // The copy sits beside the original so that its relative library paths resolve the same way.
    // It is removed once Chromium has finished.
    const fs::path copy = folder / ("harness_" + page);
    test::writeFile(copy, html);
    // A fresh profile for each run keeps the cache and storage of one load from affecting the
    // next.
    const test::TempDir profile;
    std::vector<std::string> arguments = chromiumArguments(profile.path());
    arguments.push_back("--dump-dom");
    // The query is appended to the file URL as given, so callers must percent-encode it
    // themselves.
    arguments.push_back(QUrl::fromLocalFile(QString::fromStdString(copy.string())).toString().toStdString() + query);
    std::string errors;
    LoadedPage loaded;
    loaded.dom = runChromium(arguments, &errors);
    fs::remove(copy);
    std::istringstream lines(errors);
    // Only lines that Chromium marks as console messages are kept. Any page error or console
    // output then fails expectCleanLoad.
    for (std::string line; std::getline(lines, line);)
        if (line.find(":CONSOLE") != std::string::npos)
            loaded.console.push_back(line);
    // The harness's text, found without a regular expression: libstdc++'s
    // recurses once a character, past the stack of a sanitized build over
    // the long texts of some pages.
    const std::string open = "<pre id=\"harness\">";
    const std::size_t start = loaded.dom.find(open);
    // end is the first '<' after the harness's opening tag. The JSON is stored as text and
    // serialised with '<' escaped, so that '<' must start </pre> if the load handler finished.
    const std::size_t end = start == std::string::npos ? start : loaded.dom.find('<', start + open.size());
    const bool finished = end != std::string::npos && loaded.dom.compare(end, 6, "</pre>") == 0;
    EXPECT_TRUE(finished) << "the page did not finish loading:\n" << loaded.dom;
    if (!finished)
        return loaded;
    // The serialised DOM escapes "&" (and "<", ">") in text.
    QString text = QString::fromStdString(loaded.dom.substr(start + open.size(), end - start - open.size()));
    // "&amp;" is replaced last. A literal "&lt;" in the JSON is serialised as "&amp;lt;", and this
    // order turns it back into "&lt;", not "<".
    text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    const nlohmann::json harness = nlohmann::json::parse(text.toStdString());
    loaded.failed = harness["failed"].get<std::vector<std::string>>();
    loaded.wide = harness["wide"].get<std::vector<std::string>>();
    // Every shown text holding U+202E is counted. Only those the harness found outside an
    // isolating element are kept, as their first 60 characters.
    for (const auto& text : harness["marked"]) {
        ++loaded.marked;
        if (!text["isolated"].get<bool>())
            loaded.unisolated.push_back(text["text"].get<std::string>());
    }
    // Each target is a file URL. It is turned into a local path with its decoded query appended,
    // so tests can check the file exists and compare it with names such as
    // folder/step_T_1.html?step=file.
    for (const auto& url : harness["navigation"]) {
        const QUrl parsed(QString::fromStdString(url.get<std::string>()));
        std::string local = parsed.toLocalFile().toStdString();
        // the harness copy's own name is not what a real page leads to
        if (parsed.hasQuery())
            local += "?" + parsed.query(QUrl::FullyDecoded).toStdString();
        loaded.navigation.push_back(local);
    }
    return loaded;
}

// With LORVANE_REPORT_SCREENSHOTS naming a folder, saves a picture of the
// page there as NAME.png, for a person to look at.
void screenshotIfAsked(const fs::path& folder, const std::string& page, const std::string& query,
                       const std::string& name) {
    // An unset or empty variable skips the screenshot, so normal runs spend no extra Chromium
    // launch.
    const char* into = std::getenv("LORVANE_REPORT_SCREENSHOTS");
    if (!into || !*into)
        return;
    const test::TempDir profile;
    std::vector<std::string> arguments = chromiumArguments(profile.path());
    arguments.push_back("--screenshot=" + (fs::path(into) / (name + ".png")).string());
    arguments.push_back(QUrl::fromLocalFile(QString::fromStdString((folder / page).string())).toString().toStdString() +
                        query);
    // The original page is photographed, not a harness copy, and Chromium's error output is not
    // collected.
    runChromium(arguments, nullptr);
}

// The serialised DOM from the element with the id "from" to the one with "to".
std::string between(const std::string& dom, const std::string& from, const std::string& to) {
    // The result starts at the from attribute, not at the element's '<'. If to is not found after
    // it, substr with npos takes the rest of the DOM. If from is not found, the result is empty.
    const std::size_t start = dom.find("id=\"" + from + "\"");
    const std::size_t end = dom.find("id=\"" + to + "\"", start);
    return start == std::string::npos ? "" : dom.substr(start, end == std::string::npos ? end : end - start);
}

// The text of the element with this id up to its first closing tag, without
// the opening tags before it (a text from the log sits in a <bdi>).
std::string element(const std::string& dom, const std::string& id) {
    // For <span id="x"><bdi>Foo</bdi></span>, the text up to the first "</" is <bdi>Foo, and
    // stripping tags leaves Foo. Text after an inner closing tag is not included.
    const std::size_t at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos)
        return "";
    const std::size_t open = dom.find('>', at);
    const std::size_t close = dom.find("</", open);
    return std::regex_replace(dom.substr(open + 1, close - open - 1), std::regex("<[^>]*>"), "");
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Matches do not overlap, because each search resumes after the previous match. For example,
    // "aa" in "aaaa" counts 2.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

void expectCleanLoad(const LoadedPage& page) {
    // The value after << is evaluated only when the expectation fails, that is when the vector is
    // not empty, so front() is only called on a non-empty vector.
    EXPECT_TRUE(page.console.empty()) << page.console.front();
    EXPECT_TRUE(page.failed.empty()) << page.failed.front();
}

void expectNavigationTargetsExist(const LoadedPage& page, const fs::path& folder) {
    for (const std::string& target : page.navigation) {
        const std::string file = target.substr(0, target.find('?'));
        // Each target must exist and sit directly in the report folder. An identifier holding "/"
        // or ".." must not steer a link into another folder.
        EXPECT_TRUE(fs::exists(file)) << target;
        EXPECT_EQ(fs::path(file).parent_path(), folder) << target;
    }
}

// Every library file the pages use and every file their stylesheets name
// through url(...) is in the folder.
void expectVendoredFiles(const fs::path& folder, const std::string& page) {
    const std::string html = test::readFile(folder / page);
    // Matches src and href values ending in .js or .css that hold no '#', '?' or ':', so absolute
    // URLs and fragments are not counted.
    const std::regex reference(R"re((?:src|href)="([^"#?:]+\.(?:js|css))")re");
    std::size_t references = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
        ++references;
        const fs::path file = folder / (*it)[1].str();
        EXPECT_TRUE(fs::exists(file)) << file;
        if (file.extension() != ".css" || !fs::exists(file))
            continue;
        const std::string css = test::readFile(file);
        // Each url(...) in a stylesheet that exists must resolve relative to that stylesheet's
        // folder. data: URLs are skipped.
        const std::regex url(R"re(url\(\s*["']?([^"')]+))re");
        for (auto u = std::sregex_iterator(css.begin(), css.end(), url); u != std::sregex_iterator(); ++u)
            if (!(*u)[1].str().starts_with("data:")) {
                EXPECT_TRUE(fs::exists(file.parent_path() / (*u)[1].str())) << (*u)[1].str() << " in " << file;
            }
    }
    // At least eight local library references are required. There must also be no integrity
    // attribute and no "://" anywhere in the page, so the report opens from disk without a
    // network.
    EXPECT_GE(references, 8u) << page;
    EXPECT_EQ(html.find("integrity="), std::string::npos);
    EXPECT_EQ(html.find("://"), std::string::npos) << "a page loads from a network";
}

// The HTML report of build in folder, its completion line kept off the test's output.
void writeQuietly(const BuildStep& build, const fs::path& folder) {
    std::ostringstream printed;
    // Standard output is redirected only for the reporter's call, so its completion line stays out
    // of the test log.
    const ScopedStandardOutput quiet(printed);
    StandardOutput output;
    HtmlReporter().report(build, output, folder.string());
}

}  // namespace

namespace {

// A report of a generated log of four targets, written by the program.
struct FixtureReport {
    // Declared before folder, so the temporary directory exists before the constructor body uses
    // it.
    test::TempDir dir;
    fs::path folder;

    FixtureReport() {
        const std::string log = (dir.path() / "build.xcactivitylog").string();
        // Generates a log with four targets, matching the overview's "targets" count checked
        // below.
        bench::writeGeneratedLog(log, 4, 40);
        folder = dir.path() / "report";
        // Runs the built program as a user would. The machine name has a blank, so the target
        // page's file name can be checked for one.
        const ProgramRun run = runProgram({"parse", "--file", log, "--reporter", "html", "--root-output",
                                           folder.string(), "--machine-name", "Dev Mac"});
        // A clean run exits with 0, prints only the completion line and writes nothing to standard
        // error.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Report written to " + folder.string() + "/index.html\n");
        EXPECT_EQ(run.err, "");
    }
};

// Returns the file name of the first navigation target without a query, which is a target page
// (steps are reached through ?step= links). Returns an empty string when every target has a query.
std::string targetPage(const LoadedPage& overview) {
    for (const std::string& target : overview.navigation)
        if (target.find('?') == std::string::npos)
            return fs::path(target).filename().string();
    return "";
}

TEST(HtmlReportInChromium, FixtureReportPagesLoadCleanlyAndLeadToExistingPages) {
    const FixtureReport report;
    const fs::path& folder = report.folder;
    for (const char* page : {"index.html", "step.html"})
        expectVendoredFiles(folder, page);

    const LoadedPage overview = openPage(folder, "index.html");
    expectCleanLoad(overview);
    // The fixture's four generated targets.
    EXPECT_EQ(element(overview.dom, "targets"), "4");
    EXPECT_EQ(element(overview.dom, "build-status"), "Succeeded");
    EXPECT_NE(element(overview.dom, "build-time").find("secs"), std::string::npos);
    EXPECT_NE(element(overview.dom, "c-files-total").find(" total"), std::string::npos);
    EXPECT_NE(element(overview.dom, "c-files-total"), "0 total");
    EXPECT_NE(element(overview.dom, "swift-files-total"), "0 total");
    EXPECT_FALSE(element(overview.dom, "warnings-count").empty());
    EXPECT_FALSE(element(overview.dom, "build-info").empty());
    // two bars (build and compilation time) for each target
    EXPECT_EQ(occurrences(overview.dom, "apexcharts-rangebar-area"), 8u);
    // Target0 prints its function times
    EXPECT_NE(overview.dom.find("Cumulative (ms)"), std::string::npos);
    expectNavigationTargetsExist(overview, folder);
    // The overview counts each target's warnings and leads to its page.
    const std::string warnings = between(overview.dom, "warnings-summary", "timeline-body");
    // The warnings summary lies between the warnings-summary and timeline-body ids. Each link
    // there wraps a <bdi>, and its file URL must point to a file that exists.
    const std::regex link(R"re(<a href="([^"]+)"><bdi>)re");
    std::size_t links = 0;
    for (auto it = std::sregex_iterator(warnings.begin(), warnings.end(), link); it != std::sregex_iterator(); ++it) {
        ++links;
        EXPECT_TRUE(fs::exists(QUrl(QString::fromStdString((*it)[1].str())).toLocalFile().toStdString())) << (*it)[1];
    }
    EXPECT_GT(links, 0u);

    const std::string target = targetPage(overview);
    ASSERT_FALSE(target.empty());
    EXPECT_EQ(target.find(' '), std::string::npos) << "the machine name's blank is in the file name";
    const LoadedPage page = openPage(folder, target);
    expectCleanLoad(page);
    EXPECT_EQ(element(page.dom, "targets-title"), "Files");
    EXPECT_NE(element(page.dom, "targets"), "0");
    EXPECT_GT(occurrences(page.dom, "apexcharts-rangebar-area"), 2u);
    expectNavigationTargetsExist(page, folder);
    EXPECT_NE(between(page.dom, "warnings-summary", "timeline-body").find("<li>"), std::string::npos)
        << "the target page lists its steps' warnings";
    ASSERT_FALSE(page.navigation.empty());

    // A step selected on the overview and one on the target page.
    for (const std::string& selected : {overview.navigation.back(), page.navigation.front()}) {
        SCOPED_TRACE(selected);
        const std::size_t query = selected.find('?');
        ASSERT_NE(query, std::string::npos);
        // Skipping the six characters of "?step=" gives the identifier as it was decoded by
        // openPage.
        const std::string step = selected.substr(query + std::string("?step=").size());
        const LoadedPage stepPage = openPage(folder, fs::path(selected.substr(0, query)).filename().string(),
                                             "?step=" + QUrl::toPercentEncoding(QString::fromStdString(step)).toStdString());
        expectCleanLoad(stepPage);
        EXPECT_FALSE(element(stepPage.dom, "info-title").empty());
        EXPECT_NE(element(stepPage.dom, "info-duration").find(" secs."), std::string::npos);
        EXPECT_FALSE(element(stepPage.dom, "info-start-time").empty());
    }

    screenshotIfAsked(folder, "index.html", "", "overview");
    screenshotIfAsked(folder, target, "", "target");
    const std::string& selected = page.navigation.front();
    screenshotIfAsked(folder, fs::path(selected.substr(0, selected.find('?'))).filename().string(),
                      "?step=" + QUrl::toPercentEncoding(QString::fromStdString(selected.substr(selected.find('=') + 1))).toStdString(),
                      "step");

    // Without "?step=" the step page stays empty, and loads cleanly.
    const LoadedPage empty = openPage(folder, "step_" + target);
    expectCleanLoad(empty);
    EXPECT_EQ(element(empty.dom, "info-title"), "");
}

TEST(HtmlReportInChromium, ABuildWithoutTargetsShowsEmptyChartsAndBothCallouts) {
    test::TempDir dir;
    // A failed main step with no sub-steps. Its charts have no bars, and both Swift time callouts
    // must show.
    const BuildStep build{.type = BuildStepType::main, .identifier = "Mac_B1", .title = "Build Shop",
                          .startTimestamp = 700000000, .endTimestamp = 700000001, .duration = 1,
                          .buildStatus = "failed", .schema = "Shop"};
    writeQuietly(build, dir.path() / "r");
    const LoadedPage overview = openPage(dir.path() / "r", "index.html");
    expectCleanLoad(overview);
    EXPECT_EQ(element(overview.dom, "targets"), "0");
    // The lower-case status "failed" is shown as "Failed".
    EXPECT_EQ(element(overview.dom, "build-status"), "Failed");
    EXPECT_NE(overview.dom.find("Warning: No Swift function compilation times were found."), std::string::npos);
    EXPECT_NE(overview.dom.find("Warning: No Swiftc type checks times were found."), std::string::npos);
    EXPECT_EQ(occurrences(overview.dom, "apexcharts-rangebar-area"), 0u);
}

}  // namespace

namespace {

// Markup that runs script when a page takes it as HTML: each marks the body.
const std::string kImage = "<img src=x onerror=\"document.body.dataset.pwned=1\">";
const std::string kScript = "<script>document.body.dataset.pwned=2</script>";

// The title and flag carry markup and both kinds of quotes. The caller chooses the document URL,
// so the error and the warning lists can each carry a different attack.
NoticePtr hostileNotice(const std::string& documentURL) {
    return std::make_shared<const Notice>(Notice::Fields{.type = NoticeType::swiftError,
                                                         .title = "map<T>(_:) " + kImage + " 'q' \"dq\"",
                                                         .clangFlag = "[-W" + kScript + "]",
                                                         .documentURL = documentURL,
                                                         .startingLineNumber = 3,
                                                         .startingColumnNumber = 4});
}

// A build whose every text from the log is markup; the target's identifier
// holds a blank, "/", "..", quotes and a non-ASCII letter.
BuildStep hostileBuild() {
    // The identifier mixes a blank, quotes, "/", "..", and a two-byte UTF-8 letter, so page names
    // made from it must be sanitised. The Swift step's identifier adds "?&step=2", which would
    // break a query built without encoding.
    const std::string target = "Dev \"Mac\"/../\xC3\xA9'x_1";
    BuildStep swift{.type = BuildStepType::detail, .identifier = target + "?&step=2", .parentIdentifier = target,
                    .title = "Compile /a/b/c/d/map<T>(_:)" + kImage + ".swift",
                    .signature = "CompileSwift " + kScript, .startTimestamp = 700000001, .endTimestamp = 700000003,
                    .duration = 2, .detailStepType = DetailStepType::swiftCompilation,
                    .warningCount = 1, .errorCount = 1, .architecture = "arm64" + kImage,
                    .documentURL = "javascript:document.body.dataset.pwned=3"};
    // Each javascript: URL writes a different number into pwned, so a value found in the DOM would
    // show which field ran.
    swift.errors = NoticeList{hostileNotice("javascript:document.body.dataset.pwned=4")};
    // The warning's file URL tries to close the href attribute and open an img element.
    swift.warnings = NoticeList{hostileNotice("file:///a/\"><img src=x onerror=document.body.dataset.pwned=5>.swift")};
    swift.swiftFunctionTimes = std::vector<SwiftFunctionTime>{
        {.file = "file:///a/" + kImage, .durationMS = 5, .startingLine = 1, .startingColumn = 2,
         .signature = "func f<T>() " + kScript, .occurrences = 1}};
    swift.swiftTypeCheckTimes = std::vector<SwiftTypeCheck>{
        {.file = "file:///a/" + kScript, .durationMS = 4, .startingLine = 1, .startingColumn = 2, .occurrences = 2}};
    // The clang trace file is also a javascript: URL.
    swift.clangTimeTraceFile = "javascript:document.body.dataset.pwned=6";
    BuildStep targetStep{.type = BuildStepType::target, .identifier = target, .parentIdentifier = "M",
                         .title = "Build target map<T>(_:) " + kImage, .signature = kScript,
                         .startTimestamp = 700000000, .endTimestamp = 700000004, .duration = 4,
                         .buildStatus = kImage, .subSteps = {swift}, .warningCount = 1, .errorCount = 1};
    return BuildStep{.type = BuildStepType::main, .identifier = "M", .title = "Build " + kImage,
                     .signature = kScript, .startTimestamp = 700000000, .endTimestamp = 700000005,
                     .duration = 5, .buildStatus = "failed " + kImage, .schema = kScript,
                     .subSteps = {targetStep}, .warningCount = 1, .errorCount = 1};
}

void expectNothingRan(const LoadedPage& page) {
    expectCleanLoad(page);
    // Nothing from the log may run and set data-pwned, become an img element, or turn into a
    // javascript: link.
    EXPECT_EQ(page.dom.find("data-pwned"), std::string::npos) << "markup from the log ran";
    EXPECT_EQ(page.dom.find("<img"), std::string::npos) << "markup from the log became an element";
    EXPECT_EQ(page.dom.find("href=\"javascript:"), std::string::npos);
    // the markup shows as text
    EXPECT_NE(page.dom.find("&lt;img src=x"), std::string::npos);
}

TEST(HtmlReportInChromium, MarkupInTheLogShowsAsTextAndRunsNothing) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "report";
    writeQuietly(hostileBuild(), folder);
    const LoadedPage overview = openPage(folder, "index.html");
    expectNothingRan(overview);
    // The chart area between the bartargets and files-row ids keeps the label's generic brackets
    // as escaped text.
    EXPECT_NE(between(overview.dom, "bartargets", "files-row").find("map&lt;T&gt;(_:)"), std::string::npos)
        << "a chart label lost its text";
    screenshotIfAsked(folder, "index.html", "", "hostile-overview");
    expectNavigationTargetsExist(overview, folder);
    ASSERT_EQ(overview.navigation.size(), 3u);  // the target twice, its Swift file once

    const std::string page = fs::path(overview.navigation.front()).filename().string();
    // The target page's name is HtmlReporter::safeName of the raw identifier plus ".html", so the
    // page script and the writer agree on it.
    EXPECT_EQ(page, HtmlReporter::safeName(hostileBuild().subSteps[0].identifier.str()) + ".html");
    const LoadedPage targetPage = openPage(folder, page);
    expectNothingRan(targetPage);
    expectNavigationTargetsExist(targetPage, folder);
    // The target page has two navigation targets.
    ASSERT_EQ(targetPage.navigation.size(), 2u);

    // The step page of the Swift file, reached with its identifier's "?" and "&" encoded.
    const std::string& selected = targetPage.navigation.front();
    const std::size_t query = selected.find('?');
    // The navigation target carries the identifier decoded, with its own "?" and "&" intact.
    EXPECT_EQ(selected.substr(query), "?step=" + hostileBuild().subSteps[0].subSteps[0].identifier.str());
    // The identifier is percent-encoded into a throwaway file URL. url.query(FullyEncoded) then
    // gives the query exactly as Chromium receives it.
    const QUrl url = QUrl(QString::fromStdString(
        "file:///x?step=" +
        QUrl::toPercentEncoding(QString::fromStdString(hostileBuild().subSteps[0].subSteps[0].identifier.str())).toStdString()));
    const LoadedPage stepPage = openPage(folder, fs::path(selected.substr(0, query)).filename().string(),
                                         "?" + url.query(QUrl::FullyEncoded).toStdString());
    expectNothingRan(stepPage);
    screenshotIfAsked(folder, fs::path(selected.substr(0, query)).filename().string(),
                      "?" + url.query(QUrl::FullyEncoded).toStdString(), "hostile-step");
    EXPECT_NE(element(stepPage.dom, "info-title").find("map&lt;T&gt;(_:)"), std::string::npos);
    EXPECT_NE(stepPage.dom.find("func f&lt;T&gt;()"), std::string::npos);
    // a file address is a link, anything else plain text
    EXPECT_NE(stepPage.dom.find("<a href=\"file:///a/&quot;&gt;&lt;img"), std::string::npos);
}

}  // namespace

namespace {

// Builds a two-second detail step whose compilation also ends when the step ends. The test changes
// fields after building it.
BuildStep edgeStep(std::string identifier, std::string parent, std::string title, DetailStepType kind) {
    return BuildStep{.type = BuildStepType::detail, .identifier = std::move(identifier),
                     .parentIdentifier = std::move(parent), .title = std::move(title), .startTimestamp = 700000001,
                     .endTimestamp = 700000003, .duration = 2, .detailStepType = kind, .architecture = "arm64",
                     .compilationEndTimestamp = 700000003, .compilationDuration = 2};
}

TEST(HtmlReportInChromium, EdgeCasesOfRowsLabelsAndIssueLists) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "report";
    // A step that took no time, a short path, a batch with one file, and
    // warnings counted without a list.
    BuildStep instant = edgeStep("instant", "T_1", "Compile /a/b.c", DetailStepType::cCompilation);
    // Setting both end times to the start gives a zero-length step, which the timeline must still
    // draw.
    instant.endTimestamp = instant.compilationEndTimestamp = instant.startTimestamp;
    instant.duration = 0;
    BuildStep batch = edgeStep("batch", "T_1", "Compile Swift source files", DetailStepType::swiftAggregatedCompilation);
    batch.subSteps = {edgeStep("file", "batch", "Compile /a/b/c/d.swift", DetailStepType::swiftCompilation)};
    BuildStep warned = edgeStep("warned", "T_1", "Ld app", DetailStepType::linker);
    // Two warnings are counted, but no warnings list is set.
    warned.warningCount = 2;
    const BuildStep target{.type = BuildStepType::target, .identifier = "T_1", .parentIdentifier = "M",
                           .title = "Build target T", .startTimestamp = 700000000, .endTimestamp = 700000004,
                           .duration = 4, .buildStatus = "succeeded", .subSteps = {instant, batch, warned},
                           .warningCount = 2};
    // build-time is formatted from duration, not from the timestamps: 3725 = 3600 + 2×60 + 5 gives
    // "1 hrs, 2 mins, 5 secs".
    const BuildStep main{.type = BuildStepType::main, .identifier = "M", .title = "Build Shop",
                         .startTimestamp = 700000000, .endTimestamp = 700000005, .duration = 3725,
                         .buildStatus = "succeeded", .schema = "Shop", .subSteps = {target}, .warningCount = 2};
    writeQuietly(main, folder);

    const LoadedPage overview = openPage(folder, "index.html");
    expectCleanLoad(overview);
    EXPECT_EQ(element(overview.dom, "build-time"), "1 hrs, 2 mins, 5 secs");
    EXPECT_EQ(element(overview.dom, "warnings-count"), "2");
    // The overview counts the target's warnings, leading to its page.
    EXPECT_NE(between(overview.dom, "warnings-summary", "timeline-body").find("<b>2 warnings in </b><a href="),
              std::string::npos);
    // The batch's file, selected on the overview, opens on its target's step page.
    const std::string expected = (folder / "step_T_1.html").string() + "?step=file";
    ASSERT_NE(std::find(overview.navigation.begin(), overview.navigation.end(), expected), overview.navigation.end());
    const LoadedPage file = openPage(folder, "step_T_1.html", "?step=file");
    expectCleanLoad(file);
    EXPECT_EQ(element(file.dom, "info-title"), "Compile /a/b/c/d.swift");
    EXPECT_NE(file.dom.find("Warning: No Swift function compilation times were found."), std::string::npos);

    const LoadedPage page = openPage(folder, "T_1.html");
    expectCleanLoad(page);
    // The target page's schema is expected to be T, taken from the title "Build target T".
    EXPECT_EQ(element(page.dom, "schema"), "T");
    EXPECT_EQ(element(page.dom, "targets"), "3") << "the batch's file in place of the batch";
    EXPECT_EQ(element(page.dom, "build-time"), "4 secs") << "the target's own header";
    EXPECT_NE(page.dom.find(R"(id="warnings" style="display: none;")"), std::string::npos)
        << "a step without a warnings list renders no entry";
    const std::string timeline = between(page.dom, "timeline", "bartargets");
    // Three rows with two bars each make six, counting the zero-length step.
    EXPECT_EQ(occurrences(timeline, "apexcharts-rangebar-area"), 6u) << "the instant step is drawn too";
    // The batch file's label keeps its architecture and the last two path components of
    // /a/b/c/d.swift.
    EXPECT_NE(timeline.find("Compile arm64 c/d.swift"), std::string::npos);
    EXPECT_EQ(timeline.find("b.c"), std::string::npos) << "a short path keeps no component";
}

// The labels of a chart's rows, top to bottom, and the heights at which its
// range bars are drawn, from the serialised DOM of the chart.
struct ChartRows {
    std::vector<std::string> labels;
    std::vector<std::string> barHeights;
};

ChartRows chartRows(const std::string& chart) {
    ChartRows rows;
    // A row label may be wrapped in a tspan. The captured text runs to the next tag.
    const std::regex label(R"re(apexcharts-yaxis-label[^>]*>(?:<tspan[^>]*>)?([^<]*))re");
    for (auto it = std::sregex_iterator(chart.begin(), chart.end(), label); it != std::sregex_iterator(); ++it)
        rows.labels.push_back((*it)[1].str());
    const std::regex bar(R"re(<path [^>]*apexcharts-rangebar-area[^>]*>)re");
    // A bar's height is read from its cy attribute. A path without cy adds no height, so the
    // heights can number fewer than the bars.
    const std::regex height(R"re( cy="([^"]*)")re");
    for (auto it = std::sregex_iterator(chart.begin(), chart.end(), bar); it != std::sregex_iterator(); ++it) {
        const std::string path = it->str();
        std::smatch m;
        if (std::regex_search(path, m, height))
            rows.barHeights.push_back(m[1].str());
    }
    return rows;
}

TEST(HtmlReportInChromium, TargetsOfTheSameNameHaveATimelineRowEach) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "report";
    // Each target lasts two seconds, one of them compiling, so each row gets a build bar and a
    // compilation bar.
    const auto target = [](std::string identifier, std::string title, double start) {
        return BuildStep{.type = BuildStepType::target, .identifier = std::move(identifier), .parentIdentifier = "M",
                         .title = std::move(title), .startTimestamp = start, .endTimestamp = start + 2,
                         .duration = 2, .buildStatus = "succeeded", .compilationEndTimestamp = start + 1,
                         .compilationDuration = 1};
    };
    const BuildStep main{.type = BuildStepType::main, .identifier = "M", .title = "Build Shop",
                         .startTimestamp = 700000000, .endTimestamp = 700000009, .duration = 9,
                         .buildStatus = "succeeded", .schema = "Shop",
                         .subSteps = {target("Core_1", "Build target Core", 700000000),
                                      target("App_2", "Build target App", 700000001),
                                      target("Core_3", "Build target Core", 700000005)}};
    writeQuietly(main, folder);

    const LoadedPage overview = openPage(folder, "index.html");
    expectCleanLoad(overview);
    const ChartRows timeline = chartRows(between(overview.dom, "timeline", "bartargets"));
    EXPECT_EQ(timeline.labels,
              (std::vector<std::string>{"Build target Core", "Build target App", "Build target Core"}));
    // A build bar and a compilation bar on each row, none drawn over another.
    ASSERT_EQ(timeline.barHeights.size(), 6u);
    // Six distinct cy values mean no two bars share a height, so the two "Build target Core" rows
    // were not merged.
    EXPECT_EQ(std::set<std::string>(timeline.barHeights.begin(), timeline.barHeights.end()).size(), 6u);
    // Each row leads to its own target's page.
    std::vector<std::string> pages;
    for (const std::string& page : overview.navigation)
        pages.push_back(fs::path(page).filename().string());
    // Only the first three navigation targets, the timeline rows, are checked, in row order.
    EXPECT_EQ(std::vector<std::string>(pages.begin(), pages.begin() + 3),
              (std::vector<std::string>{"Core_1.html", "App_2.html", "Core_3.html"}));
    screenshotIfAsked(folder, "index.html", "", "same-named-targets");
}

}  // namespace

namespace {

// Every text of this build comes from a hostile log: a right-to-left
// override (U+202E) in each, 10 kB names, emoji, quotes, "../", markup and
// bytes that are not UTF-8.
BuildStep longNamedBuild() {
    // rlo holds the right-to-left override that the harness looks for in shown text.
    const std::string rlo = "\xE2\x80\xAE";
    // The name starts with the override, then holds a four-byte character, quotes, "../", markup,
    // the byte 0xFF (which is not valid UTF-8) and 10000 'N's.
    const std::string longName = rlo + "\xF0\x9F\x9A\x80 ../\"q\" <b>x</b> \xFF" + std::string(10000, 'N');
    const std::string target = "Mac_" + longName;
    // The override sits inside the path, after 10000 'p's, so it also appears in file URLs and
    // step titles.
    const std::string path = "/src/" + std::string(10000, 'p') + rlo + "/File.swift";
    NoticePtr notice = std::make_shared<const Notice>(Notice::Fields{
        .type = NoticeType::swiftWarning, .title = rlo + "unused " + std::string(10000, 'w'),
        .documentURL = "file://" + path, .startingLineNumber = 3, .startingColumnNumber = 4});
    BuildStep file{.type = BuildStepType::detail, .identifier = target + "_2", .parentIdentifier = target,
                   .title = "Compile " + path, .signature = "CompileSwift " + rlo + std::string(10000, 's'),
                   .startTimestamp = 700000001, .endTimestamp = 700000003, .duration = 2,
                   .detailStepType = DetailStepType::swiftCompilation, .warningCount = 1,
                   .architecture = "arm64" + rlo, .documentURL = "file://" + path,
                   .compilationEndTimestamp = 700000003, .compilationDuration = 2};
    file.warnings = NoticeList{notice};
    file.swiftFunctionTimes = std::vector<SwiftFunctionTime>{
        {.file = "file://" + path, .durationMS = 5, .startingLine = 1, .startingColumn = 2,
         .signature = rlo + "func " + std::string(10000, 'f') + "()", .occurrences = 1}};
    const BuildStep targetStep{.type = BuildStepType::target, .identifier = target, .parentIdentifier = "M",
                               .title = "Build target " + longName, .startTimestamp = 700000000,
                               .endTimestamp = 700000004, .duration = 4, .buildStatus = "succeeded",
                               .subSteps = {file}, .warningCount = 1};
    BuildStep main{.type = BuildStepType::main, .identifier = "M" + rlo, .title = "Build " + longName,
                   .startTimestamp = 700000000, .endTimestamp = 700000005, .duration = 5,
                   .buildStatus = "succeeded" + rlo, .schema = longName, .subSteps = {targetStep},
                   .warningCount = 1};
    // The same notice is put on the main step as well as the file, so it reaches both pages' issue
    // lists.
    main.warnings = NoticeList{notice};
    return main;
}

// Beyond a clean load, no element may reach past the page's sides and the page may not scroll
// sideways. Every override must sit in an isolating element of its own, and at least three must be
// shown, so an empty page cannot pass.
void expectFitsAndIsolates(const LoadedPage& page, const std::string& name) {
    SCOPED_TRACE(name);
    expectCleanLoad(page);
    EXPECT_TRUE(page.wide.empty()) << page.wide.front();
    EXPECT_TRUE(page.unisolated.empty()) << page.unisolated.front();
    EXPECT_GE(page.marked, 3u) << "the log's texts are not shown";
}

TEST(HtmlReportInChromium, LongAndRightToLeftNamesStayInsideThePageAndInsideTheirOwnElements) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "report";
    writeQuietly(longNamedBuild(), folder);
    const LoadedPage overview = openPage(folder, "index.html");
    expectFitsAndIsolates(overview, "overview");
    // The header's own words keep their order around the log's texts.
    EXPECT_NE(between(overview.dom, "build-info", "schema").find("</bdi> Build <bdi>"), std::string::npos);
    expectNavigationTargetsExist(overview, folder);
    ASSERT_FALSE(overview.navigation.empty());
    screenshotIfAsked(folder, "index.html", "", "long-overview");

    // The script names the target's page as the writer did.
    const std::string page = HtmlReporter::safeName(longNamedBuild().subSteps[0].identifier.str()) + ".html";
    EXPECT_EQ(fs::path(overview.navigation.front()).filename().string(), page);
    const LoadedPage target = openPage(folder, page);
    expectFitsAndIsolates(target, "target");
    expectNavigationTargetsExist(target, folder);
    screenshotIfAsked(folder, page, "", "long-target");

    const std::string& selected = target.navigation.front();
    const std::size_t query = selected.find('?');
    // Skipping "?step=" gives the identifier, which is encoded again because it holds blanks,
    // quotes and non-ASCII bytes.
    const std::string step = "?step=" + QUrl::toPercentEncoding(QString::fromStdString(selected.substr(query + 6))).toStdString();
    const LoadedPage stepPage = openPage(folder, fs::path(selected.substr(0, query)).filename().string(), step);
    expectFitsAndIsolates(stepPage, "step");
    EXPECT_NE(element(stepPage.dom, "warnings-summary").find("unused"), std::string::npos)
        << "the step's notices come from its target's issue lists";
    screenshotIfAsked(folder, fs::path(selected.substr(0, query)).filename().string(), step, "long-step");
}

}  // namespace
