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
  int failures = 0;
  std::string firstFailure;
  for (int i = 0; i < 1000; ++i) {
    try {
      const auto output = folder->CreateOutput("my.psh");
      output->Write("show " + std::to_string(i) + "\r\n");
      output->Commit();
    } catch (const IoError& error) {
      if (failures++ == 0) firstFailure = error.what();
    }
  }
  done = true;
  lister.join();
  EXPECT_EQ(failures, 0) << "first: " << firstFailure;
  EXPECT_EQ(testing::ReadFile(dir / "my.psh"), "show 999\r\n");
}

}  // namespace
}  // namespace merovane
