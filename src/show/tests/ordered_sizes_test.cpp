#include "merovane/show/ordered_sizes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "merovane/platform/errors.h"
#include "merovane/show/generator.h"
#include "merovane/show/random_source.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/forwarding_folder.h"

namespace merovane {
namespace {

using testing::ForwardingFolder;
using testing::JpegOptions;
using testing::MakeJpeg;
using testing::ReadFile;
using testing::TempDir;
using testing::WrapFolders;
using testing::WrappingFileSystem;
using testing::WriteFile;

std::vector<std::string> Names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    // Appended rather than "p" + ...: GCC 12 at -O2 sees a false overlap in that operator+.
    std::string name = "p";
    name += std::to_string(i);
    names.push_back(std::move(name));
  }
  return names;
}

int Number(const std::string& name) {
  return std::stoi(name.substr(1));
}

// Photos "p<N>" of N x 2N pixels, shared by every folder opened on it. It counts each photo's
// reads and the reads in flight, and can make photos slow or failing.
class Medium {
 public:
  std::chrono::microseconds latency{0};              // every read
  std::chrono::microseconds slowTens{0};             // more for photos whose number ends in 3
  std::map<int, std::chrono::microseconds> failing;  // photo -> time before it fails
  std::optional<std::size_t> foldersThatOpen;        // beyond the first; none: all of them

  PictureSize Read(const std::string& name) {
    const int number = Number(name);
    {
      const std::lock_guard lock(mutex_);
      ++reads_[number];
      mostInFlight_ = std::max(mostInFlight_, ++inFlight_);
    }
    std::chrono::microseconds wait = latency;
    if (number % 10 == 3) wait += slowTens;
    const auto fails = failing.find(number);
    if (fails != failing.end()) wait += fails->second;
    std::this_thread::sleep_for(wait);
    {
      const std::lock_guard lock(mutex_);
      --inFlight_;
    }
    if (fails != failing.end()) throw PictureError("JPEG error #" + std::to_string(number));
    return {number, 2 * number};
  }

  // False once `foldersThatOpen` folders have been opened after the first.
  bool MayOpen() {
    const std::lock_guard lock(mutex_);
    return !foldersThatOpen || opened_++ <= *foldersThatOpen;
  }

  std::map<int, int> reads() {
    const std::lock_guard lock(mutex_);
    return reads_;
  }
  std::size_t mostInFlight() {
    const std::lock_guard lock(mutex_);
    return mostInFlight_;
  }

 private:
  std::mutex mutex_;
  std::map<int, int> reads_;
  std::size_t inFlight_ = 0;
  std::size_t mostInFlight_ = 0;
  std::size_t opened_ = 0;
};

// A folder of a Medium. It may be used on one thread only, the first that reads with it, as
// the system's folders are; using it on another is recorded.
class MediumFolder final : public PhotoFolder {
 public:
  explicit MediumFolder(Medium& medium) : medium_(medium) {}
  std::vector<std::string> ListPhotos() override { return {}; }
  PictureSize ReadPictureSize(const std::string& name) override {
    if (!user_) user_ = std::this_thread::get_id();
    if (*user_ != std::this_thread::get_id()) sharedBetweenThreads = true;
    return medium_.Read(name);
  }
  std::unique_ptr<OutputFile> CreateOutput(const std::string&) override {
    throw std::logic_error("not written");
  }
  std::atomic<bool> sharedBetweenThreads{false};

 private:
  Medium& medium_;
  std::optional<std::thread::id> user_;
};

class MediumFileSystem final : public FileSystem {
 public:
  explicit MediumFileSystem(Medium& medium) : medium_(medium) {}
  std::unique_ptr<PhotoFolder> OpenFolder(const std::string&) override {
    if (!medium_.MayOpen()) throw FolderError("Cannot open folder \"\": Too many open files");
    auto folder = std::make_unique<SharedCheck>(medium_, sharedBetweenThreads_);
    return folder;
  }
  bool IsFolder(const std::string&) override { return true; }
  bool SharedBetweenThreads() const { return sharedBetweenThreads_; }

 private:
  // A MediumFolder that reports sharing to its file system once it is gone.
  class SharedCheck final : public ForwardingFolder {
   public:
    SharedCheck(Medium& medium, std::atomic<bool>& shared)
        : ForwardingFolder(std::make_unique<MediumFolder>(medium)), shared_(shared) {}
    ~SharedCheck() override {
      if (static_cast<MediumFolder&>(real()).sharedBetweenThreads) shared_ = true;
    }

   private:
    std::atomic<bool>& shared_;
  };
  Medium& medium_;
  std::atomic<bool> sharedBetweenThreads_{false};
};

// What one reading hands out: sizes in order up to the first error, and that error.
struct Outcome {
  std::vector<PictureSize> sizes;
  std::string error;
};

Outcome ReadAll(Medium& medium, const std::vector<std::string>& names, std::size_t stopAfter) {
  MediumFileSystem files(medium);
  const auto own = files.OpenFolder("f");
  Outcome outcome;
  {
    OrderedSizes sizes(files, "f", *own, names);
    try {
      while (outcome.sizes.size() < std::min(stopAfter, names.size()))
        outcome.sizes.push_back(sizes.Next());
    } catch (const PictureError& error) {
      outcome.error = error.what();
    }
  }  // every reading thread has stopped here
  EXPECT_FALSE(files.SharedBetweenThreads()) << "a folder was used on more than one thread";
  return outcome;
}

struct ReadingCase {
  const char* name;
  std::optional<std::size_t> helpersThatOpen;  // none: every one
};

class OrderedSizesTest : public ::testing::TestWithParam<ReadingCase> {
 protected:
  void SetUp() override {
    medium.foldersThatOpen = GetParam().helpersThatOpen;
    medium.slowTens = std::chrono::microseconds(300);  // later photos finish first
  }
  Medium medium;
};

TEST_P(OrderedSizesTest, HandsOutEverySizeInFolderOrderReadingEachPhotoOnce) {
  const auto names = Names(300);
  const Outcome outcome = ReadAll(medium, names, names.size());
  EXPECT_EQ(outcome.error, "");
  ASSERT_EQ(outcome.sizes.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(outcome.sizes[i].width, static_cast<std::int32_t>(i));
    EXPECT_EQ(outcome.sizes[i].height, static_cast<std::int32_t>(2 * i));
  }
  const auto reads = medium.reads();
  EXPECT_EQ(reads.size(), names.size());
  for (const auto& [photo, times] : reads) EXPECT_EQ(times, 1) << "photo " << photo;
}

TEST_P(OrderedSizesTest, GivesTheFirstFailingPhotosErrorInFolderOrder) {
  // Photo 43 fails slowly, 47 and 150 at once: reading one at a time meets 43 first.
  medium.failing = {{43, std::chrono::microseconds(2000)},
                    {47, std::chrono::microseconds(0)},
                    {150, std::chrono::microseconds(0)}};
  const auto names = Names(200);
  const Outcome outcome = ReadAll(medium, names, names.size());
  EXPECT_EQ(outcome.error, "JPEG error #43");
  EXPECT_EQ(outcome.sizes.size(), 43u);
  for (const auto& [photo, times] : medium.reads()) EXPECT_EQ(times, 1) << "photo " << photo;
}

TEST_P(OrderedSizesTest, ReadersStopSoonAfterTheCallerDoes) {
  const auto names = Names(5000);
  const Outcome outcome = ReadAll(medium, names, 10);
  EXPECT_EQ(outcome.sizes.size(), 10u);
  // Returning means every thread has stopped; none ran far ahead of the photos taken.
  EXPECT_LE(medium.reads().size(), 200u);
}

INSTANTIATE_TEST_SUITE_P(Readers, OrderedSizesTest,
                         ::testing::Values(ReadingCase{"AllOpenTheirFolder", std::nullopt},
                                           ReadingCase{"OneOpensItsFolder", 1},
                                           ReadingCase{"ThreeOpenTheirFolder", 3},
                                           // the calling thread then reads every photo itself
                                           ReadingCase{"NoneOpensItsFolder", 0}),
                         [](const ::testing::TestParamInfo<ReadingCase>& info) {
                           return info.param.name;
                         });

TEST(OrderedSizesWaitingTest, ReadsManyPhotosAtOnceWhereEachReadWaits) {
  Medium medium;
  medium.latency = std::chrono::milliseconds(2);  // a share's round trip
  const auto names = Names(300);
  const Outcome outcome = ReadAll(medium, names, names.size());
  EXPECT_EQ(outcome.sizes.size(), names.size());
  // Sixteen readers and the calling thread are usually reached; where threads start late (as
  // under Wine or a sanitizer) fewer may overlap, but never only one or two.
  EXPECT_GE(medium.mostInFlight(), 4u);
  EXPECT_LE(medium.mostInFlight(), 17u);
}

TEST(OrderedSizesWaitingTest, EmptyListStartsNothingAndHandsOutNothing) {
  Medium medium;
  const Outcome outcome = ReadAll(medium, {}, 0);
  EXPECT_TRUE(outcome.sizes.empty());
  EXPECT_TRUE(medium.reads().empty());
}

// The host's folders, but none can be opened on a thread other than the one that made the
// file system: the run then reads every header on its own thread, one at a time, in order.
class OneThreadFileSystem final : public FileSystem {
 public:
  std::unique_ptr<PhotoFolder> OpenFolder(const std::string& path) override {
    if (std::this_thread::get_id() != owner_) throw FolderError("Too many open files");
    return real_->OpenFolder(path);
  }
  bool IsFolder(const std::string& path) override { return real_->IsFolder(path); }

 private:
  std::unique_ptr<FileSystem> real_ = MakeSystemFileSystem();
  std::thread::id owner_ = std::this_thread::get_id();
};

// Upper-case names take a while, so that the readers finish out of order.
class UnevenFolder final : public ForwardingFolder {
 public:
  using ForwardingFolder::ForwardingFolder;
  PictureSize ReadPictureSize(const std::string& name) override {
    if (name.back() == 'G') std::this_thread::sleep_for(std::chrono::microseconds(500));
    return ForwardingFolder::ReadPictureSize(name);
  }
};

class OrderedShowTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    settings.randomZoom = GetParam();  // a second draw per photo, between the index draws
    const std::uint16_t sides[][2] = {{640, 480},  {1920, 1080}, {3000, 4000}, {800, 800},
                                      {2400, 800}, {1200, 1600}, {1440, 900}};
    for (int i = 0; i < 150; ++i) {
      const auto* side = sides[i % 7];
      WriteFile(dir / ("img_" + std::to_string(1000 + i) + (i % 9 ? ".jpg" : ".JPG")),
                MakeJpeg(JpegOptions{side[0], side[1], testing::JpegKind::kBaseline,
                                     static_cast<std::size_t>(i % 4) * 20000}));
    }
  }

  // The show a run writes, or the error it stops with.
  std::string Run(FileSystem& files) {
    FixedClock clock(7654321);
    MersenneRandom random;
    ShowServices services{files, clock, random};
    try {
      GenerateShow(dir / "img_1000.jpg", settings, services);
    } catch (const std::exception& error) {
      return std::string("error: ") + error.what();
    }
    return ReadFile(dir / "my.psh");
  }

  TempDir dir;
  ShowSettings settings;
  std::unique_ptr<FileSystem> system = MakeSystemFileSystem();
  OneThreadFileSystem oneAtATime;
  WrappingFileSystem uneven = WrapFolders<UnevenFolder>(MakeSystemFileSystem());
};

TEST_P(OrderedShowTest, ShowIsTheSameAsReadingOneAtATime) {
  const std::string expected = Run(oneAtATime);
  ASSERT_EQ(expected.find("cells=150\r\n"), expected.find("cells="));
  EXPECT_EQ(Run(*system), expected);
  EXPECT_EQ(Run(uneven), expected);
}

TEST_P(OrderedShowTest, StopsAtTheSamePhotoWithTheSameErrorAndKeepsTheOldShow) {
  WriteFile(dir / "my.psh", std::string("old show"));
  WriteFile(dir / "img_1077.jpg", std::string("not a jpeg"));
  WriteFile(dir / "img_1120.jpg", std::string("nor this"));
  const std::string expected = Run(oneAtATime);
  EXPECT_EQ(expected.rfind("error: JPEG error #", 0), 0u) << expected;
  EXPECT_EQ(Run(*system), expected);
  EXPECT_EQ(Run(uneven), expected);
  EXPECT_EQ(ReadFile(dir / "my.psh"), "old show");
}

INSTANTIATE_TEST_SUITE_P(RandomZoom, OrderedShowTest, ::testing::Bool());

}  // namespace
}  // namespace merovane
