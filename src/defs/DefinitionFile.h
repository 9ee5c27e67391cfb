#pragma once
// Reads clip, button, picture and text block definitions from the lesson's XML
// files into a stage::Library. Every error names the file, the line and what is wrong.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "stage/Library.h"
#include "text/FaceRegistry.h"

namespace defs {

struct [[nodiscard]] LoadReport {
    std::vector<std::string> errors;  // "file:line: what is wrong"
    int classes = 0;                  // clip and button classes read
    bool ok() const { return errors.empty(); }
};

// Reads every file (all of them, so that classes may refer to each other across
// files). A broken element is skipped and reported; the rest still loads.
// Text blocks lay out with `faces`, and owners register their faces there.
LoadReport loadDefinitions(std::span<const std::filesystem::path> files, stage::Library& library,
                           text::FaceRegistry& faces = text::FaceRegistry::global());

// Same, from text held in memory; `origin` names it in messages.
LoadReport loadDefinitionText(std::string_view xml, const std::string& origin, stage::Library& library,
                              text::FaceRegistry& faces = text::FaceRegistry::global());

// The .xml files of a folder, sorted by name.
std::vector<std::filesystem::path> definitionFilesIn(const std::filesystem::path& dir);

}  // namespace defs
