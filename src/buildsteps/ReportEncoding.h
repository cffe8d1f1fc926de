#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lorvane::buildsteps {

class ReporterOutput;

// The one encoding of every JSON report: members in the order they were
// added, pretty printed (two blanks a level), "/" left as it is, 64-bit
// integers exact, doubles in the shortest form that reads back to the same
// value, texts that are not UTF-8 repaired with U+FFFD, and no line break
// after the closing bracket. Throws activitylog::EncodingError, naming the
// member, for a non-finite number anywhere in the document.
std::string encodeReport(const nlohmann::ordered_json& document);
// The same, freeing the document once it is encoded.
std::string encodeReport(nlohmann::ordered_json&& document);

// The document encoded whole and freed (where no refusal of a memory limit
// reaches it), then handed to output in one write.
void writeReport(nlohmann::ordered_json&& document, ReporterOutput& output);

}  // namespace lorvane::buildsteps
