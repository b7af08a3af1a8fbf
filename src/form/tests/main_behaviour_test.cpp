// The main window's behaviour through a view that records what it was asked to do.
#include "merovane/form/main_behaviour.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/forwarding_folder.h"

namespace merovane::form {
namespace {

using testing::FolderEntries;
using testing::MakeJpeg;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A folder that lists `count` photos of 640 x 480 which need not exist; the show is written
// into the real folder.
class ListedFolder final : public testing::ForwardingFolder {
 public:
  ListedFolder(std::unique_ptr<PhotoFolder> real, int count)
      : ForwardingFolder(std::move(real)), count_(count) {}
  std::vector<std::string> ListPhotos() override {
    std::vector<std::string> names;
    for (int i = 0; i < count_; ++i) names.push_back("photo_" + std::to_string(i) + ".jpg");
    return names;
  }
  PictureSize ReadPictureSize(const std::string&) override { return {640, 480}; }

 private:
  int count_;
};

// Records what the behaviour asks; the test decides the answers.
class FakeView final : public MainView {
 public:
  std::optional<std::string> photo;  // what the dialog gives
  std::function<void()> onChoose = [] {};
  std::function<ShowSettings()> settings = [] { return ShowSettings{}; };
  std::function<bool()> onEvents = [] { return true; };
  std::function<int(std::string_view)> textWidth = [](std::string_view text) {
    return static_cast<int>(text.size());
  };
  int textRoom = 1000;
  int dpi = 96;
  std::map<MainControl, Size> captions;

  int choices = 0;
  int settingsRead = 0;
  int eventsLetThrough = 0;
  bool makeEnabled = true;
  std::vector<bool> makeEnabledAtEvents;
  std::string status;
  std::vector<std::string> statuses;  // every status set, in order
  std::vector<std::string> errors;
  int closes = 0;
  std::vector<Show> made;
  std::optional<bool> previewEnabled;
  std::vector<Show> previewed;
  std::vector<Show> prepared;
  std::string prepareError;  // PreparePreview throws this, when set
  std::map<MainControl, std::string> fields;
  std::optional<MainPageLayout> placed;
  int widenedBy = 0;

  std::optional<std::string> ChoosePhoto() override {
    ++choices;
    onChoose();
    return photo;
  }
  ShowSettings ReadSettings() override {
    ++settingsRead;
    return settings();
  }
  void SetFieldText(MainControl field, std::string_view text) override {
    fields[field] = std::string(text);
  }
  void EnableMake(bool enabled) override { makeEnabled = enabled; }
  std::string StatusLine() override { return status; }
  void SetStatusLine(std::string_view text) override {
    status = std::string(text);
    statuses.push_back(status);
  }
  bool LetEventsThrough() override {
    ++eventsLetThrough;
    makeEnabledAtEvents.push_back(makeEnabled);
    return onEvents();
  }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void CloseWindow() override { ++closes; }
  void ShowMade(const Show& show) override { made.push_back(show); }
  void EnablePreview(bool enabled) override { previewEnabled = enabled; }
  void PreparePreview(const Show& show) override {
    prepared.push_back(show);
    if (!prepareError.empty()) throw std::runtime_error(prepareError);
  }
  void OpenPreview(const Show& show) override { previewed.push_back(show); }
  Size CaptionNeeds(MainControl control) override {
    const auto found = captions.find(control);
    return found == captions.end() ? Size{0, 0} : found->second;
  }
  int Dpi() override { return dpi; }
  void PlaceMainPage(const MainPageLayout& layout) override { placed = layout; }
  int StatusTextWidth(std::string_view text) override { return textWidth(text); }
  int StatusTextRoom() override { return textRoom; }
  void WidenWindowBy(int pixels) override { widenedBy += pixels; }
};

class MainBehaviourTest : public ::testing::Test {
 protected:
  MainBehaviourTest() { view_.status = "before"; }

  // A behaviour over the real file system, or over folders that list `listed` photos.
  MainBehaviour& Behaviour(int listed = 0) {
    if (listed > 0) {
      files_ = std::make_unique<testing::WrappingFileSystem>(
          testing::WrapFolders<ListedFolder>(MakeSystemFileSystem(), listed));
    }
    behaviour_ = std::make_unique<MainBehaviour>(view_, ShowServices{*files_, clock_, random_},
                                                 [this] { return now_ += step_; });
    return *behaviour_;
  }
  void WritePhotos(const std::vector<std::string>& names) {
    for (const std::string& name : names) WriteFile(folder_ / name, MakeJpeg());
    view_.photo = folder_ / names.front();
  }

  TempDir folder_;
  std::unique_ptr<FileSystem> files_ = MakeSystemFileSystem();
  FixedClock clock_{1234};
  MersenneRandom random_;
  FakeView view_;
  std::int64_t now_ = 0;
  std::int64_t step_ = 1;  // milliseconds that pass with each look at the time
  std::unique_ptr<MainBehaviour> behaviour_;
};

TEST_F(MainBehaviourTest, StartFillsTheFieldsWithTheDefaults) {
  Behaviour().Start();
  EXPECT_EQ(view_.fields,
            (std::map<MainControl, std::string>{
                {MainControl::kTt, "10"}, {MainControl::kZ1, "110"}, {MainControl::kZ2, "200"}}));
}

TEST_F(MainBehaviourTest, MakeWritesTheShowKeepsItAndReportsIt) {
  WritePhotos({"a.jpg", "b.jpg"});
  view_.settings = [] { return ShowSettings{"7", "150", "250", false}; };
  // Whatever happens to the fields during the run, the settings are those read at its start.
  view_.onEvents = [this] {
    view_.settings = [] { return ShowSettings{"99", "0", "0", true}; };
    return true;
  };
  MainBehaviour& behaviour = Behaviour();

  behaviour.Make();

  EXPECT_EQ(view_.settingsRead, 1);
  EXPECT_TRUE(view_.errors.empty());
  ASSERT_FALSE(view_.makeEnabledAtEvents.empty());
  EXPECT_EQ(view_.makeEnabledAtEvents, std::vector<bool>(view_.makeEnabledAtEvents.size(), false));
  EXPECT_TRUE(view_.makeEnabled);
  EXPECT_EQ(view_.statuses.front(), "0 / 2");
  EXPECT_EQ(view_.status, "2 фотографий добавлено в презентацию my.psh");
  const std::string show = ReadFile(folder_ / "my.psh");
  EXPECT_NE(show.find("cell[1].time=7000\r\n"), std::string::npos);
  ASSERT_EQ(view_.made.size(), 1u);
  ASSERT_TRUE(behaviour.lastShow());
  EXPECT_EQ(behaviour.lastShow()->cells.size(), 2u);
  EXPECT_EQ(behaviour.lastShow()->cells[0].image, "a.jpg");
  EXPECT_EQ(behaviour.lastShow()->cells, view_.made[0].cells);
  EXPECT_EQ(view_.closes, 0);
  EXPECT_FALSE(behaviour.running());
  EXPECT_TRUE(behaviour.MayClose());
}

TEST_F(MainBehaviourTest, PreviewIsUsableOnceARunHasWrittenAShowAndPreviewsIt) {
  MainBehaviour& behaviour = Behaviour();
  behaviour.Start();
  EXPECT_EQ(view_.previewEnabled, false);
  behaviour.Preview();
  EXPECT_TRUE(view_.previewed.empty());

  behaviour.Make();  // cancelled
  EXPECT_EQ(view_.previewEnabled, false);
  EXPECT_TRUE(view_.prepared.empty());

  WritePhotos({"a.jpg", "b.jpg"});
  // Readied as soon as the show is written; one that cannot be readied leaves the run a success
  // and says why when Preview is clicked.
  view_.prepareError = "Not enough memory";
  behaviour.Make();
  EXPECT_EQ(view_.previewEnabled, true);
  ASSERT_EQ(view_.prepared.size(), 1u);
  EXPECT_EQ(view_.prepared[0].cells, behaviour.lastShow()->cells);
  EXPECT_TRUE(view_.errors.empty());
  // The cells of the run, from memory: a show file changed since is not read.
  WriteFile(folder_ / "my.psh", std::string("not a show"));
  behaviour.Preview();
  ASSERT_EQ(view_.previewed.size(), 1u);
  EXPECT_EQ(view_.previewed[0].cells, behaviour.lastShow()->cells);
  EXPECT_EQ(view_.previewed[0].cells.size(), 2u);
}

TEST_F(MainBehaviourTest, CancelReadsNothingAndChangesNothing) {
  MainBehaviour& behaviour = Behaviour();
  behaviour.Make();
  EXPECT_EQ(view_.choices, 1);
  EXPECT_EQ(view_.settingsRead, 0);
  EXPECT_TRUE(view_.statuses.empty());
  EXPECT_EQ(view_.status, "before");
  EXPECT_TRUE(view_.makeEnabled);
  EXPECT_TRUE(view_.errors.empty());
  EXPECT_TRUE(view_.made.empty());
  EXPECT_FALSE(behaviour.lastShow());
  EXPECT_TRUE(FolderEntries(folder_.path()).empty());
}

struct ErrorCase {
  const char* name;
  bool pathRefused;     // the view cannot hand the chosen path on
  bool settingRefused;  // nor a field
  const char* zoom1;
  const char* text;  // the box's
};

class MainBehaviourErrorTest : public MainBehaviourTest,
                               public ::testing::WithParamInterface<ErrorCase> {};

// An error goes into one box with the full-stop rule; the status is as before the run, Make is
// usable again, the old show and the show kept from the last run stay.
TEST_P(MainBehaviourErrorTest, ShowsTheBoxAndLeavesEverythingAsItWas) {
  const ErrorCase& c = GetParam();
  WritePhotos({"a.jpg"});
  MainBehaviour& behaviour = Behaviour();
  behaviour.Make();
  ASSERT_EQ(view_.made.size(), 1u);
  WriteFile(folder_ / "my.psh", std::string("the old show"));
  view_.status = "before";
  view_.statuses.clear();
  if (c.pathRefused) view_.onChoose = [] { throw std::runtime_error("The chosen path is odd"); };
  view_.settings = [&c] {
    if (c.settingRefused) throw std::runtime_error("Zoom1 (%) holds an odd character");
    return ShowSettings{"10", c.zoom1, "200", false};
  };

  behaviour.Make();

  EXPECT_EQ(view_.errors, std::vector<std::string>{c.text});
  EXPECT_EQ(view_.status, "before");
  EXPECT_TRUE(view_.makeEnabled);
  EXPECT_EQ(ReadFile(folder_ / "my.psh"), "the old show");
  EXPECT_EQ(FolderEntries(folder_.path()), (std::vector<std::string>{"a.jpg", "my.psh"}));
  EXPECT_EQ(view_.made.size(), 1u);
  ASSERT_TRUE(behaviour.lastShow());
  EXPECT_EQ(behaviour.lastShow()->cells.size(), 1u);
  EXPECT_EQ(view_.closes, 0);
  EXPECT_TRUE(behaviour.MayClose());
}

INSTANTIATE_TEST_SUITE_P(Errors, MainBehaviourErrorTest,
                         ::testing::Values(ErrorCase{"PathRefused", true, false, "110",
                                                     "The chosen path is odd."},
                                           ErrorCase{"SettingRefused", false, true, "110",
                                                     "Zoom1 (%) holds an odd character."},
                                           ErrorCase{"ZoomOfZero", false, false, "0",
                                                     "Floating point division by zero."}),
                         [](const auto& info) { return std::string(info.param.name); });

// The count in the status bar at most ten times a second, the window's events at most every
// 20 ms; both right at the start.
TEST_F(MainBehaviourTest, TheRunsUpdatesAreThrottled) {
  step_ = 3;
  std::vector<std::int64_t> shownAt;
  std::vector<std::int64_t> eventsAt;
  view_.onEvents = [&] {
    eventsAt.push_back(now_);
    if (shownAt.size() < view_.statuses.size()) shownAt.push_back(now_);
    return true;
  };
  view_.photo = folder_ / "photo_0.jpg";
  const std::int64_t started = now_;

  Behaviour(500).Make();

  ASSERT_EQ(view_.errors, std::vector<std::string>{});
  EXPECT_EQ(view_.status, "500 фотографий добавлено в презентацию my.psh");
  const std::vector<std::string> counts(view_.statuses.begin(), view_.statuses.end() - 1);
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts.front(), "0 / 500");
  const std::int64_t elapsed = now_ - started;
  EXPECT_LE(static_cast<std::int64_t>(counts.size()),
            elapsed / MainBehaviour::kStatusIntervalMs + 1);
  // Every count is shown just before the events that follow it; those lie 100 ms apart.
  for (std::size_t i = 1; i < shownAt.size(); ++i)
    EXPECT_GE(shownAt[i] - shownAt[i - 1], MainBehaviour::kStatusIntervalMs - 2 * step_) << i;
  ASSERT_GE(eventsAt.size(), 2u);
  EXPECT_LE(static_cast<std::int64_t>(eventsAt.size()),
            elapsed / MainBehaviour::kEventsIntervalMs + 1);
  for (std::size_t i = 1; i < eventsAt.size(); ++i)
    EXPECT_GE(eventsAt[i] - eventsAt[i - 1], MainBehaviour::kEventsIntervalMs) << i;
  int last = -1;
  for (const std::string& count : counts) {
    ASSERT_TRUE(count.ends_with(" / 500")) << count;
    const int done = std::stoi(count);
    EXPECT_GT(done, last) << count;
    last = done;
  }
}

struct StopCase {
  const char* name;
  bool closeAsked;  // the window was asked to close (otherwise the program is ending)
  int closes;       // how often the view is then told to close
};

class MainBehaviourStopTest : public MainBehaviourTest,
                              public ::testing::WithParamInterface<StopCase> {};

TEST_P(MainBehaviourStopTest, AStoppedRunKeepsTheOldShowAndLeavesNothingBehind) {
  const StopCase& c = GetParam();
  WriteFile(folder_ / "my.psh", std::string("the old show"));
  view_.photo = folder_ / "photo_0.jpg";
  std::optional<bool> mayCloseDuringRun;
  view_.onEvents = [&] {
    if (!c.closeAsked) return false;
    mayCloseDuringRun = behaviour_->MayClose();
    return true;
  };
  MainBehaviour& behaviour = Behaviour(200);

  behaviour.Make();

  if (c.closeAsked) {
    EXPECT_EQ(mayCloseDuringRun, std::optional<bool>(false));
  }
  EXPECT_EQ(view_.closes, c.closes);
  EXPECT_TRUE(view_.errors.empty());
  EXPECT_EQ(ReadFile(folder_ / "my.psh"), "the old show");
  EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{"my.psh"});
  EXPECT_EQ(view_.status, "before");
  EXPECT_TRUE(view_.makeEnabled);
  EXPECT_TRUE(view_.made.empty());
  EXPECT_FALSE(behaviour.lastShow());
  // Once the run is over the window closes when asked, and a later Make does not close it.
  EXPECT_TRUE(behaviour.MayClose());
  view_.onEvents = [] { return true; };
  behaviour.Make();
  EXPECT_EQ(view_.closes, c.closes);
  EXPECT_EQ(view_.status, "200 фотографий добавлено в презентацию my.psh");
}

INSTANTIATE_TEST_SUITE_P(Stops, MainBehaviourStopTest,
                         ::testing::Values(StopCase{"WindowClosed", true, 1},
                                           StopCase{"ProgramEnding", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The start width: the widest result line of the counts made of one digit decides, whichever
// digit is widest in the status bar's face.
TEST_F(MainBehaviourTest, FitResultLineWidensByTheWidestLinesShortfall) {
  // Each byte a pixel and one digit ten: besides its digits every line is `rest` wide.
  const int rest = static_cast<int>(ResultLine(0).size()) - 1;
  const struct {
    const char* name;
    char widestDigit;
    int room;
    int widenedBy;
  } cases[] = {
      {"RoomEnough", '9', rest + 50, 0},
      {"NinesShort", '9', rest + 20, 30},
      {"FivesShort", '5', rest + 5, 45},
      {"ZeroAloneShort", '0', rest, 10},
  };
  for (const auto& c : cases) {
    FakeView view;
    view.textWidth = [&c](std::string_view text) {
      int width = 0;
      for (const char ch : text) width += ch == c.widestDigit ? 10 : 1;
      return width;
    };
    view.textRoom = c.room;
    MainBehaviour behaviour(view, ShowServices{*files_, clock_, random_});
    behaviour.FitResultLine();
    EXPECT_EQ(view.widenedBy, c.widenedBy) << c.name;
  }
}

TEST_F(MainBehaviourTest, LayOutMainPageUsesTheViewsCaptionsAndDensity) {
  view_.dpi = 144;
  view_.captions = {{MainControl::kLabel2, {100, 20}}, {MainControl::kButton1, {130, 40}}};
  Behaviour().LayOutMainPage();
  ASSERT_TRUE(view_.placed);
  const MainPageLayout expected =
      LayOutMainPage([this](MainControl control) { return view_.CaptionNeeds(control); }, 144);
  EXPECT_EQ(view_.placed->places, expected.places);
  EXPECT_EQ(view_.placed->content, expected.content);
  EXPECT_EQ((*view_.placed)[MainControl::kButton1].width, 130);
  EXPECT_GT((*view_.placed)[MainControl::kTt].left, Scaled(kTt.left, 144));
}

}  // namespace
}  // namespace merovane::form
