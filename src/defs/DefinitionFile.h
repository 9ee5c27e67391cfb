#pragma once
// Reads clip, button, picture and text block definitions from the lesson's XML
// files into a stage::Library. Every error names the file, the line and what is wrong.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "stage/Library.h"
#include "stage/Services.h"
#include "text/FaceRegistry.h"

namespace defs {

// Reads every file (all of them, so that classes may refer to each other across
// files). A broken element is skipped and told to `diagnostics`, one line each
// ("file:line: what is wrong"); the rest still loads. Returns the number of clip and
// button classes read. Text blocks lay out with `faces`, and owners register their
// faces there.
int loadDefinitions(std::span<const std::filesystem::path> files, stage::Library& library,
                    stage::Diagnostics& diagnostics,
                    text::FaceRegistry& faces = text::FaceRegistry::global());

// Same, from text held in memory; `origin` names it in messages.
int loadDefinitionText(std::string_view xml, const std::string& origin, stage::Library& library,
                       stage::Diagnostics& diagnostics,
                       text::FaceRegistry& faces = text::FaceRegistry::global());

// The .xml files of a folder, sorted by name.
std::vector<std::filesystem::path> definitionFilesIn(const std::filesystem::path& dir);

}  // namespace defs
