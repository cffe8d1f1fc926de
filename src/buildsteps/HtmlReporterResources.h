#pragma once

#include <string>
#include <vector>

namespace lorvane::buildsteps {

// The pages, scripts and stylesheet of the HTML report, compiled in from
// html/ as resources, and the libraries they use. The writer fills the
// placeholders "{{build}}" (buildJS), "{{target_name}}", "{{file_name}}",
// "{{steps_name}}" (appJS), "{{data_file}}", "{{issues_script}}" (indexHTML,
// stepHTML: the script element of a target's issue lists, or nothing),
// "{{overview_scripts}}" (indexHTML: the script elements of the overview's
// top lists and file counts, or nothing) and "{{app_file}}" (indexHTML);
// every other double-brace text is a template of the pages' own and stays as
// it is.
struct HtmlReporterResources {
    static const std::string& css();
    static const std::string& buildJS();
    static const std::string& appJS();
    static const std::string& indexHTML();
    static const std::string& stepHTML();
    static const std::string& stepJS();

    // What every page of ours carries in its head, so that a folder holding
    // an index.html with it can be told to hold an earlier report.
    static constexpr const char* generatorMarker = R"(<meta name="generator" content="lorvane-buildlog">)";

    // One library file (or its licence text) and its path in the report folder.
    struct VendorFile {
        std::string path;  // "css/vendor/..." or "js/vendor/..."
        std::string bytes;
    };
    // In path order.
    static const std::vector<VendorFile>& vendorFiles();
};

}  // namespace lorvane::buildsteps
