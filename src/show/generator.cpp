#include "merovane/show/generator.h"

#include <memory>
#include <utility>

#include "merovane/show/motion_presets.h"
#include "merovane/show/ordered_sizes.h"
#include "merovane/show/show_file.h"
#include "merovane/text/text.h"

namespace merovane {

std::string FolderOfPath(std::string_view path) {
  std::string folder = TextBeforeLast(kPathSeparator, path);
  if (folder.empty() && !path.empty() && path.front() == kPathSeparator) folder = kPathSeparator;
  return folder;
}

std::int32_t GenerateShow(const std::string& path, const ShowSettings& settings,
                          ShowServices& services) {
  // A line break in the Delay would split the time line and corrupt every cell after it.
  if (HasControlCharacter(settings.delay))
    throw SettingsError("The Delay holds a control character");

  const std::string folderPath = FolderOfPath(path);
  const std::unique_ptr<PhotoFolder> folder = services.files.OpenFolder(folderPath);
  services.random.Seed(services.clock.MillisecondsSinceMidnightUtc());

  const auto output = folder->CreateOutput(std::string(kShowFileName));
  ShowFileWriter writer(*output, settings.delay);
  writer.WriteHeader();

  // One listing serves both the count and the cells, so they always agree.
  const std::vector<std::string> photos = folder->ListPhotos();
  const auto count = static_cast<std::int32_t>(photos.size());
  writer.WriteCellCount(count);
  const auto advance = [&](std::int32_t done) {
    if (services.progress != nullptr && !services.progress->Advance(done, count))
      throw RunStopped();
  };
  advance(0);
  const ShowCell timing = TimedCell(settings.delay);
  if (services.made != nullptr) {
    services.made->folder = folderPath;
    services.made->cells.clear();
    services.made->cells.reserve(photos.size());
  }

  // Sizes are read on other threads, each through a folder of its own, but taken in folder
  // order: the draws are those of reading one photo at a time.
  OrderedSizes sizes(services.files, folderPath, *folder, photos);
  for (std::size_t index = 0; index < photos.size(); ++index) {
    const PictureSize size = sizes.Next();
    const std::int32_t choice = services.random.Below(kPresetCount);
    const PresetComputation motion =
        BuildPresets(size.width, size.height, settings.zoom1, settings.zoom2, settings.randomZoom,
                     services.random);
    const MotionPreset& chosen = motion.presets[static_cast<std::size_t>(choice)];
    writer.WriteCell(static_cast<std::int32_t>(index), photos[index], chosen);
    if (services.made != nullptr) {
      ShowCell cell = timing;
      cell.image = photos[index];
      cell.motion = chosen;
      services.made->cells.push_back(std::move(cell));
    }
    advance(static_cast<std::int32_t>(index) + 1);
  }
  output->Commit();
  return count;
}

std::optional<std::int32_t> GenerateShowWatched(const std::string& path,
                                                const ShowSettings& settings, ShowServices services,
                                                RunProgress& progress) {
  services.progress = &progress;
  try {
    return GenerateShow(path, settings, services);
  } catch (const RunStopped&) {
    return std::nullopt;
  }
}

std::string ResultLine(std::int32_t cellCount) {
  return IntToText(cellCount) + " фотографий добавлено в презентацию my.psh";
}

}  // namespace merovane
