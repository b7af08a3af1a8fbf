/*
 * Runs the whole show generation on a folder built from each fuzz input and checks the outcome
 * against a separate view of that folder. The folder starts with an old my.psh. Take records the
 * names and that show before the run, and ExpectedPhotos works out the photos the show must list.
 * A successful run may only add or replace my.psh, listing those photos in order with the right
 * line count and times. A failed one must throw an expected kind of error and leave the folder
 * exactly as Take found it.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "checks.h"
#include "fuzzed_folder.h"
#include "merovane/platform/errors.h"
#include "merovane/platform/photo_names.h"
#include "merovane/show/motion_presets.h"
#include "merovane/show/show_file.h"
#include "merovane/testing/fixtures.h"

namespace merovane::fuzzing {
namespace {

namespace fs = std::filesystem;

// Written before the fuzzed entries, so a successful run has a show to replace and a failed one
// has content it must leave untouched.
constexpr std::string_view kOldShow = "Photodex(R) ProShow(TM) Show File Version=0\r\nold show\r\n";

// What the folder holds, name and (for regular files, links followed) content.
struct Snapshot {
  std::vector<std::string> names;
  std::optional<std::string> show;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot Take(const fs::path& folder) {
  Snapshot snapshot;
  for (const auto& entry : fs::directory_iterator(folder))
    snapshot.names.push_back(entry.path().filename());
  std::sort(snapshot.names.begin(), snapshot.names.end());
  struct stat status {};
  const std::string show = (folder / "my.psh").string();
  // lstat does not follow a link, so a my.psh that is a link, a folder or absent leaves show
  // empty.
  if (::lstat(show.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    snapshot.show = testing::ReadFile(show);
  return snapshot;
}

bool CaseFoldedEndsWithJpg(std::string_view name) {
  if (name.size() < 4) return false;
  std::string extension(name.substr(name.size() - 4));
  // Lowers ASCII letters only, so "A.JPG" and "a.JpG" both end in ".jpg" while other bytes pass
  // unchanged.
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return extension == ".jpg";
}

// The names the show must hold: visible regular files (through links too) named *.jpg
// whose names fit on one line.
std::vector<std::string> ExpectedPhotos(const fs::path& folder) {
  std::vector<std::string> photos;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    std::error_code error;
    // The error_code form of is_regular_file follows links and gives false rather than throwing
    // for a broken one. The size test keeps a name such as "x.jpg" but not a bare ".jpg".
    if (!fs::is_regular_file(entry.path(), error) || name.front() == '.' || name.size() < 5 ||
        !CaseFoldedEndsWithJpg(name))
      continue;
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 32; }))
      continue;
    photos.push_back(name);
  }
  // Put in the order the program itself sorts a folder's photos, since CheckShow compares them
  // cell by cell.
  SortInFolderOrder(photos);
  return photos;
}

void Expect(bool condition, const std::string& what) {
  if (!condition) throw CheckFailure(what);
}

void CheckShow(const std::string& text, std::int32_t count, const std::vector<std::string>& photos,
               const std::string& delay) {
  const std::vector<std::string> lines = testing::SplitCrLfLines(text);
  Expect(
      count == static_cast<std::int32_t>(photos.size()),
      "the run counted " + std::to_string(count) + " photos of " + std::to_string(photos.size()));
  // The header lines, one "cells=" line and kLinesPerCell lines per photo, so two photos give the
  // header size plus 1 plus twice kLinesPerCell.
  Expect(lines.size() == kShowHeaderTemplate.size() + 1 + photos.size() * kLinesPerCell,
         "my.psh has " + std::to_string(lines.size()) + " lines");
  for (std::size_t i = 0; i < kShowHeaderTemplate.size(); ++i)
    Expect(lines[i] == kShowHeaderTemplate[i],
           "header line " + std::to_string(i) + " is " + lines[i]);
  Expect(lines[kShowHeaderTemplate.size()] == "cells=" + std::to_string(photos.size()),
         "wrong cells= line");
  for (std::size_t cell = 0; cell < photos.size(); ++cell) {
    const std::size_t first = kShowHeaderTemplate.size() + 1 + cell * kLinesPerCell;
    const std::string prefix = "cell[" + std::to_string(cell) + "].";
    for (std::size_t i = 0; i < kLinesPerCell; ++i)
      Expect(lines[first + i].starts_with(prefix),
             "line " + std::to_string(first + i) + " is " + lines[first + i]);
    Expect(lines[first + 1] == prefix + "image=" + photos[cell],
           "cell " + std::to_string(cell) + " names " + lines[first + 1]);
    // The delay text goes in as typed with "000" after it, so a delay of "10" must give
    // "time=10000".
    Expect(lines[first + 11 + kCellTimeLine] == prefix + "time=" + delay + "000",
           "wrong time line");
  }
}

void CheckError(const std::exception& error, const std::vector<std::string>& photos) {
  const std::string text = error.what();
  if (dynamic_cast<const PictureError*>(&error)) {
    const bool namesAPhoto =
        std::any_of(photos.begin(), photos.end(), [&](const std::string& name) {
          return text == "Cannot open file " + name || text == "Cannot read file " + name;
        });
    Expect(namesAPhoto || text.starts_with("JPEG error #"), "picture error \"" + text + "\"");
  } else {
    Expect(dynamic_cast<const IoError*>(&error) || dynamic_cast<const FloatError*>(&error) ||
               dynamic_cast<const SettingsError*>(&error),
           "unexpected error \"" + text + "\"");
  }
  Expect(!text.empty(), "an error without a text");
}

}  // namespace

void CheckShowRun(const std::uint8_t* data, std::size_t size) {
  const FuzzedFolder folder = DecodeFolder(data, size);
  testing::TempDir dir;
  testing::WriteFile(dir / "my.psh", std::string(kOldShow));
  MakeEntries(dir.path(), folder.entries);
  const Snapshot before = Take(dir.path());
  const std::vector<std::string> photos = ExpectedPhotos(dir.path());

  const auto files = MakeSystemFileSystem();
  FixedClock clock(folder.seed);
  MersenneRandom random;
  ShowServices services{*files, clock, random};
  try {
    // Only this path's folder counts, because the expected photos come from the whole folder
    // whatever name is given.
    const std::int32_t count = GenerateShow(dir / "chosen.jpg", folder.settings, services);
    const Snapshot after = Take(dir.path());
    Expect(after.show.has_value(), "the run succeeded without a my.psh");
    std::vector<std::string> expectedNames = before.names;
    // my.psh is added only where no entry of that name stood before, so a replaced show leaves the
    // list unchanged.
    if (!before.show &&
        std::find(expectedNames.begin(), expectedNames.end(), "my.psh") == expectedNames.end()) {
      expectedNames.push_back("my.psh");
      std::sort(expectedNames.begin(), expectedNames.end());
    }
    Expect(after.names == expectedNames, "the run left other files behind");
    CheckShow(*after.show, count, photos, folder.settings.delay);
  } catch (const CheckFailure&) {
    throw;
  } catch (const std::exception& error) {
    CheckError(error, photos);
    // Snapshot equality covers the names and the old my.psh's content, so a failed run must not
    // even half-write the show.
    Expect(Take(dir.path()) == before,
           "a failed run changed the folder (" + std::string(error.what()) + ")");
  }
}

}  // namespace merovane::fuzzing
