/*
 * Loads the HTML report's templates and bundled libraries from the Qt resource tree under kRoot.
 * Each text is read once, on first call, into a function-local static and kept for the life of the
 * program. Every template accessor goes through templateText and resource, which read the whole
 * resource as bytes and throw std::logic_error when it cannot be opened. vendorFiles walks both
 * vendor folders, cuts the root prefix so each path is relative to the report folder, and sorts
 * the list by that path.
 */
#include "buildsteps/HtmlReporterResources.h"

#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace lorvane::buildsteps {

namespace {

// Vendor paths are cut by this prefix's length, so ":/html-report/js/vendor/x.js" becomes
// "js/vendor/x.js".
constexpr const char* kRoot = ":/html-report/";

std::string resource(const QString& path) {
    QFile file(path);
    // Only a build without its resources fails here.
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("The HTML report resource " + path.toStdString() + " is missing from this build.");
    const QByteArray bytes = file.readAll();
    // The length comes from the QByteArray, so content holding NUL bytes is kept whole rather than
    // cut at the first one.
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::string templateText(const char* name) { return resource(QString(kRoot) + "templates/" + name); }

}  // namespace

const std::string& HtmlReporterResources::css() {
    // The static is initialized once, thread-safely, on the first call; if templateText throws, it
    // stays uninitialized and the next call tries again.
    static const std::string text = templateText("styles.css");
    return text;
}

const std::string& HtmlReporterResources::buildJS() {
    static const std::string text = templateText("build.js");
    return text;
}

const std::string& HtmlReporterResources::appJS() {
    static const std::string text = templateText("app.js");
    return text;
}

const std::string& HtmlReporterResources::indexHTML() {
    static const std::string text = templateText("index.html");
    return text;
}

const std::string& HtmlReporterResources::stepHTML() {
    static const std::string text = templateText("step.html");
    return text;
}

const std::string& HtmlReporterResources::stepJS() {
    static const std::string text = templateText("step.js");
    return text;
}

const std::vector<HtmlReporterResources::VendorFile>& HtmlReporterResources::vendorFiles() {
    // Built once on the first call, like the template texts; a missing vendor resource throws out
    // of here.
    static const std::vector<VendorFile> files = [] {
        std::vector<VendorFile> found;
        for (const char* folder : {"css/vendor", "js/vendor"}) {
            QDirIterator it(QString(kRoot) + folder, QDir::Files);
            while (it.hasNext()) {
                const QString path = it.next();
                found.push_back({path.mid(int(std::char_traits<char>::length(kRoot))).toStdString(), resource(path)});
            }
        }
        // QDirIterator gives no set order, so sorting by the relative path is what makes the list
        // come out in path order.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        return found;
    }();
    return files;
}

}  // namespace lorvane::buildsteps
