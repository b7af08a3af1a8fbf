// Two runs in one folder at the same moment: one replacing my.psh while the other's
// listing clears temporaries that killed runs left. The listing must never take the
// temporary of a run that is still committing it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "merovane/platform/errors.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

bool IsTemporary(const std::string& name) {
  return name.starts_with(".my.psh.") && name.ends_with(".tmp");
}

// A listing may take a fresh temporary in the moment between its creation and its lock; the
// writer then starts over under a new name, and gives up with a sharing violation only after
// several such losses in a row, which a lister listing without pause can bring about on a
// busy machine. What may never happen: a commit failing any other way (the listing took a
// temporary that was locked, so its rename found nothing), a failed commit spoiling the show
// the last one wrote, or a temporary left behind.
TEST(ConcurrentOutputTest, ListingNeverTakesATemporaryBeingCommitted) {
  testing::TempDir dir;
  const auto system = MakeSystemFileSystem();
  std::atomic<bool> done = false;
  std::thread lister([&] {
    const auto folder = system->OpenFolder(dir.path().string());
    folder->CreateOutput("my.psh");  // thrown away: from now on this folder clears temporaries
    while (!done) folder->ListPhotos();
  });
  const auto folder = system->OpenFolder(dir.path().string());
  const std::string busy = IoError(windows_code::kSharingViolation).what();
  std::string lastWritten;
  for (int i = 0; i < 1000; ++i) {
    const std::string show = "show " + std::to_string(i) + "\r\n";
    try {
      const auto output = folder->CreateOutput("my.psh");
      output->Write(show);
      output->Commit();
      lastWritten = show;
    } catch (const IoError& error) {
      ASSERT_EQ(error.what(), busy) << "commit " << i;
    }
    if (!lastWritten.empty()) {
      ASSERT_EQ(testing::ReadFile(dir / "my.psh"), lastWritten);
    }
  }
  done = true;
  lister.join();

  // With the folder to itself the writer never loses a try.
  const auto output = folder->CreateOutput("my.psh");
  output->Write("the last show\r\n");
  output->Commit();
  EXPECT_EQ(testing::ReadFile(dir / "my.psh"), "the last show\r\n");
  for (const std::string& name : testing::FolderEntries(dir.path()))
    EXPECT_FALSE(IsTemporary(name)) << name;
}

}  // namespace
}  // namespace merovane
