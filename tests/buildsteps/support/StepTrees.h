#pragma once

#include "buildsteps/BuildStep.h"

#include <string>
#include <vector>

namespace lorvane::buildsteps::test {

NoticePtr makeNotice(std::string title, NoticeType type = NoticeType::projectWarning);

// A step with an identifier (also its title) and sub-steps; the rest default.
BuildStep makeStep(BuildStepType type, std::string identifier, std::vector<BuildStep> subSteps = {});

// The build-step tree of a small real log: the SLF text of a nested build
// (targets App and Kit, compiles with a warning, an error and a note, a link)
// gzipped as Xcode stores it, read back by the activity-log reader and turned
// into steps by the step parser.
BuildStep stepsOfFixtureLog();

// The identifiers of steps, in order.
std::vector<std::string> identifiersOf(const std::vector<BuildStep>& steps);

}  // namespace lorvane::buildsteps::test
