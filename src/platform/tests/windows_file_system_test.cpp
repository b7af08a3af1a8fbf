// The Windows photo folder on a real folder: what the "*.jpg" search takes and leaves,
// the names in the ANSI code page, the headers read through the Windows reader, and the
// show file's replacement with the system's own error codes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_name.h"
#include "merovane/platform/errors.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

using testing::MakeJpeg;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Owns one Win32 handle and closes it when destroyed, unless it is INVALID_HANDLE_VALUE, which is
// what a failed CreateFileW returns. Copying is deleted, so each handle is closed once.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Written through the wide API: the fixtures' narrow paths are UTF-8 here, not ANSI.
void WriteWide(const std::wstring& path, const std::vector<unsigned char>& bytes) {
  // CREATE_NEW fails if the name already exists, so every file is new. Share mode 0 keeps other
  // handles off the file while it is being written.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  // This is the Win32 WriteFile, called at global scope. The testing::WriteFile brought in by the
  // using declaration takes a path, not a handle.
  const BOOL wrote =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  // The handle is already closed, so a failed assertion does not leave it open. A short write
  // counts as a failure just as a failed call does.
  ASSERT_TRUE(wrote && written == bytes.size());
}

// Another program holding a file open.
UniqueHandle OpenElsewhere(const std::wstring& path, DWORD access, DWORD share) {
  // The share mode is what the folder under test may still do while this handle lives.
  // OPEN_EXISTING makes a missing file give an invalid handle, which callers check with valid().
  return UniqueHandle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Each test gets a fresh temporary folder and the system file system. The destructor body runs
// before the members are destroyed, so attributes are reset before TempDir removes the folder.
class WindowsFolderTest : public ::testing::Test {
 protected:
  ~WindowsFolderTest() override {
    // Read-only files would keep the folder from being removed.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }

  // Path gives the wide path for the W calls. Folder gives the narrow string that OpenFolder
  // takes.
  std::wstring Path(const std::wstring& name) const { return (dir_.path() / name).wstring(); }
  std::string Folder() const { return dir_.path().string(); }

  // The names passed here are plain ASCII, so the narrow path is the same in any code page. The
  // default width of 640 is what the busy.jpg read checks.
  void Photo(const std::wstring& name, std::uint16_t width = 640, std::uint16_t height = 480) {
    WriteFile((dir_.path() / name).string(), MakeJpeg({width, height}));
  }
  void SetAttributes(const std::wstring& name, DWORD attributes) {
    ASSERT_TRUE(::SetFileAttributesW(Path(name).c_str(), attributes));
  }
  // Every call opens a new folder object. Tests that call it twice work with two independent
  // folders on the same directory.
  std::unique_ptr<PhotoFolder> Open() { return files_->OpenFolder(Folder()); }

  // Lists every entry, including temporaries and hidden files, so tests can check that nothing was
  // left behind.
  std::vector<std::wstring> Entries() const {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().wstring());
    return names;
  }

  TempDir dir_;
  std::unique_ptr<FileSystem> files_ = MakeSystemFileSystem();
};

// Runs the action and returns what() of the first Error thrown. Other exception types pass
// through. If nothing is thrown, it returns a marker that no expected message equals.
template <typename Error>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

// The match ignores case; .jpeg, .png and a double extension ending in .txt are left out. The
// expected order is case-insensitive folder order, not the order the files were created in.
TEST_F(WindowsFolderTest, TakesJpgInAnyCaseInFolderOrder) {
  for (const wchar_t* name :
       {L"photo.jpg", L"PHOTO2.JPG", L"b.Jpg", L"c.jpeg", L"d.png", L"e.jpg.txt", L"my.psh"})
    Photo(name);
  EXPECT_EQ(Open()->ListPhotos(), (std::vector<std::string>{"b.Jpg", "photo.jpg", "PHOTO2.JPG"}));
}

// utf8.size() wide characters are always enough, because each UTF-8 byte yields at most one UTF-16
// unit. The result is then cut to the count returned: "é" is two bytes and becomes one wchar_t.
// Invalid input returns 0 and leaves an empty string.
std::wstring WideFromUtf8(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            static_cast<int>(wide.size()))));
  return wide;
}

// The order NTFS keeps: names compared by their capitals (é as É, æ as Æ, ø as Ø).
TEST_F(WindowsFolderTest, NamesBeyondAsciiComeInTheOrderNtfsKeeps) {
  const std::vector<std::string> inOrder = {"img_10.jpg", "IMG_2.jpg",    "zebra.jpg",
                                            "æble.jpg",   "été 2019.jpg", "Été 2020.jpg",
                                            "Øre.jpg",    "€uro.jpg"};
  std::vector<std::string> expected;
  for (const std::string& name : inOrder) {
    // HostName gives the name in the ANSI code page, or nothing; one name that does not fit skips
    // the whole test.
    const std::optional<std::string> ansi = testing::HostName(name);
    if (!ansi) GTEST_SKIP() << "the code page cannot hold the names";
    expected.push_back(*ansi);
  }
  // The files are created in reverse, so creation order cannot produce the expected listing by
  // chance.
  for (auto name = inOrder.rbegin(); name != inOrder.rend(); ++name)
    WriteWide(Path(WideFromUtf8(*name)), MakeJpeg());
  EXPECT_EQ(Open()->ListPhotos(), expected);
}

// Hidden and system files and a directory named like a photo are left out. Read-only and archive
// files stay in.
TEST_F(WindowsFolderTest, LeavesOutHiddenAndSystemFilesAndDirectories) {
  for (const wchar_t* name :
       {L"plain.jpg", L"hidden.jpg", L"system.jpg", L"readonly.jpg", L"archive.jpg"})
    Photo(name);
  SetAttributes(L"hidden.jpg", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(L"system.jpg", FILE_ATTRIBUTE_SYSTEM);
  SetAttributes(L"readonly.jpg", FILE_ATTRIBUTE_READONLY);
  SetAttributes(L"archive.jpg", FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(::CreateDirectoryW(Path(L"x.jpg").c_str(), nullptr));
  EXPECT_EQ(Open()->ListPhotos(),
            (std::vector<std::string>{"archive.jpg", "plain.jpg", "readonly.jpg"}));
}

// The "*.jpg" search also matches short names, so a longer extension gets listed. Reading then
// refuses it by its real extension, shown in lower case in the message.
TEST_F(WindowsFolderTest, ShortNameMatchIsListedAndRefusedByItsExtension) {
  Photo(L"a.jpg");
  Photo(L"photo.JPGX");
  const auto folder = Open();
  const std::vector<std::string> names = folder->ListPhotos();
  // The long name is the one that counts; it matched through its short name PHOTO~1.JPG.
  ASSERT_EQ(names, (std::vector<std::string>{"a.jpg", "photo.JPGX"}));
  EXPECT_EQ(MessageOf<PictureError>([&] { folder->ReadPictureSize("photo.JPGX"); }),
            "Unknown picture file extension (.jpgx)");
}

struct HeaderCase {
  const char* label;
  std::vector<unsigned char> bytes;
  PictureSize size;
};

class WindowsHeaderTest : public WindowsFolderTest,
                          public ::testing::WithParamInterface<HeaderCase> {};

// The bytes are written as p.jpg and the size is read back through the folder; an empty file
// counts as 0 x 0.
TEST_P(WindowsHeaderTest, ReadsTheFrameSize) {
  WriteFile((dir_.path() / "p.jpg").string(), GetParam().bytes);
  const PictureSize size = Open()->ReadPictureSize("p.jpg");
  EXPECT_EQ(size.width, GetParam().size.width);
  EXPECT_EQ(size.height, GetParam().size.height);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, WindowsHeaderTest,
    ::testing::Values(HeaderCase{"Baseline", MakeJpeg({1920, 1080}), {1920, 1080}},
                      HeaderCase{"Progressive",
                                 MakeJpeg({4000, 3000, testing::JpegKind::kProgressive}),
                                 {4000, 3000}},
                      // The reader jumps over the segments at offsets past the first chunks.
                      HeaderCase{"LargeExifFirst",
                                 MakeJpeg({1200, 1600, testing::JpegKind::kBaseline, 300000}),
                                 {1200, 1600}},
                      HeaderCase{"Empty", {}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

// The file names appear in every message. A file open for writing elsewhere cannot be opened, a
// missing file gives the same message, and bytes that are not a picture give a JPEG error.
TEST_F(WindowsFolderTest, PhotosThatCannotBeReadNameTheFile) {
  Photo(L"busy.jpg");
  WriteFile((dir_.path() / "text.jpg").string(), std::string("not a picture"));
  const auto folder = Open();
  {
    // Being written by another program: the picture layer denies others write access.
    const UniqueHandle writer =
        OpenElsewhere(Path(L"busy.jpg"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(MessageOf<PictureError>([&] { folder->ReadPictureSize("busy.jpg"); }),
              "Cannot open file busy.jpg");
  }
  {
    const UniqueHandle reader = OpenElsewhere(Path(L"busy.jpg"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.valid());
    EXPECT_EQ(folder->ReadPictureSize("busy.jpg").width, 640);  // reading alongside is fine
  }
  EXPECT_EQ(MessageOf<PictureError>([&] { folder->ReadPictureSize("gone.jpg"); }),
            "Cannot open file gone.jpg");
  // With a position of 0, rfind only tries a match at the very start, so a result of 0 means the
  // message begins with "JPEG error #".
  EXPECT_EQ(MessageOf<PictureError>([&] {
              folder->ReadPictureSize("text.jpg");
            }).rfind("JPEG error #", 0),
            0u);
}

TEST_F(WindowsFolderTest, NamesComeInTheAnsiCodePage) {
  const UINT codePage = ::GetACP();
  if (codePage == CP_UTF8) GTEST_SKIP() << "every name fits UTF-8";
  // Byte 0xE9 is a letter in the single-byte code pages (e acute in 1252, short i in 1251).
  CPINFO info{};
  ASSERT_TRUE(::GetCPInfo(codePage, &info));
  if (info.MaxCharSize != 1) GTEST_SKIP() << "a double-byte code page";
  const char ansiLetter = '\xE9';
  wchar_t letter = 0;
  // MB_ERR_INVALID_CHARS makes an undefined byte fail. The assertion therefore needs the byte to
  // map to exactly one character in this code page.
  ASSERT_EQ(::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &ansiLetter, 1, &letter, 1), 1);

  const std::wstring name = std::wstring(L"caf") + letter + L".jpg";
  WriteWide(Path(name), MakeJpeg({800, 600}));
  const auto folder = Open();
  // The listing hands back the name's ANSI bytes, and ReadPictureSize takes those same bytes back.
  const std::string expected = std::string("caf") + ansiLetter + ".jpg";
  ASSERT_EQ(folder->ListPhotos(), std::vector<std::string>{expected});
  EXPECT_EQ(folder->ReadPictureSize(expected).width, 800);
}

// Listing stops at a name the code page cannot hold. The message shows it with '?' for each letter
// that does not map, followed by the code page number. a.jpg is there so that the error comes from
// that one name only.
TEST_F(WindowsFolderTest, NameOutsideTheCodePageStopsWithTheName) {
  if (::GetACP() == CP_UTF8) GTEST_SKIP() << "every name fits UTF-8";
  Photo(L"a.jpg");
  // Sinhala letters are in no ANSI code page: the show could only hold a look-alike name.
  const std::wstring name = L"trip \x0D9A\x0D9A.jpg";
  WriteWide(Path(name), MakeJpeg());
  const std::string message = MessageOf<PictureError>([&] { Open()->ListPhotos(); });
  EXPECT_EQ(message,
            "The name of photo \"trip ??.jpg\" cannot be written in the system's code page " +
                std::to_string(::GetACP()) + "; rename the photo");
}

// The new show goes to a temporary first. Until Commit, the old file stays readable but is held
// against writers. Commit puts the new content in place, leaves no temporary behind and does not
// hide the file.
TEST_F(WindowsFolderTest, ShowReplacesTheOldOneOnlyWhenComplete) {
  WriteFile((dir_.path() / "my.psh").string(), std::string("old show"));
  const auto folder = Open();
  auto output = folder->CreateOutput("my.psh");
  output->Write("new ");
  output->Write(std::string(200000, 'x'));  // past the buffer
  {
    // Others may read the old show meanwhile, but not write it.
    EXPECT_EQ(ReadFile((dir_.path() / "my.psh").string()), "old show");
    const UniqueHandle writer =
        OpenElsewhere(Path(L"my.psh"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // The handle fails because something holds my.psh and denies write sharing.
    EXPECT_FALSE(writer.valid());
  }
  output->Commit();
  EXPECT_EQ(ReadFile((dir_.path() / "my.psh").string()), "new " + std::string(200000, 'x'));
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"my.psh"});
  const DWORD attributes = ::GetFileAttributesW(Path(L"my.psh").c_str());
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// The output and the folder are destroyed without Commit. The old content stays, and the temporary
// is gone too.
TEST_F(WindowsFolderTest, ShowNotCommittedLeavesTheOldOneAndNoTemporary) {
  WriteFile((dir_.path() / "my.psh").string(), std::string("old show"));
  {
    const auto folder = Open();
    auto output = folder->CreateOutput("my.psh");
    output->Write("half a sh");
  }
  EXPECT_EQ(ReadFile((dir_.path() / "my.psh").string()), "old show");
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"my.psh"});
}

// A show with no old one to replace still ends up without the hidden or read-only attribute.
TEST_F(WindowsFolderTest, NewShowIsAPlainFile) {
  const auto folder = Open();
  auto output = folder->CreateOutput("my.psh");
  output->Write("show\r\n");
  output->Commit();
  EXPECT_EQ(ReadFile((dir_.path() / "my.psh").string()), "show\r\n");
  const DWORD attributes = ::GetFileAttributesW(Path(L"my.psh").c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u);
}

struct RefusedShowCase {
  const char* label;
  DWORD attributes;  // of the old my.psh
  DWORD otherShare;  // sharing of another program's handle on it; 0xFFFFFFFF for none
  // The system error code expected from IoError::code(): 5 is access denied and 32 is a sharing
  // violation.
  int code;
  const char* message;
};

class RefusedShowTest : public WindowsFolderTest,
                        public ::testing::WithParamInterface<RefusedShowCase> {};

// CreateOutput must throw before writing anything; afterwards the old content is intact and no
// temporary exists.
TEST_P(RefusedShowTest, FailsBeforeWritingAndKeepsTheOldShow) {
  const RefusedShowCase& c = GetParam();
  WriteFile((dir_.path() / "my.psh").string(), std::string("old show"));
  SetAttributes(L"my.psh", c.attributes);
  const auto folder = Open();
  {
    // Another program's handle is opened only when the case asks for one. It is closed at the end
    // of the scope, before the content is read back.
    std::optional<UniqueHandle> other;
    if (c.otherShare != 0xFFFFFFFF) {
      other.emplace(::CreateFileW(Path(L"my.psh").c_str(), GENERIC_READ | GENERIC_WRITE,
                                  c.otherShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
      ASSERT_TRUE(other->valid());
    }
    try {
      folder->CreateOutput("my.psh");
      ADD_FAILURE() << "no error";
    } catch (const IoError& error) {
      EXPECT_EQ(error.code(), c.code);
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  SetAttributes(L"my.psh", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFile((dir_.path() / "my.psh").string()), "old show");
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"my.psh"});
}

INSTANTIATE_TEST_SUITE_P(
    Shows, RefusedShowTest,
    ::testing::Values(
        RefusedShowCase{"ReadOnly", FILE_ATTRIBUTE_READONLY, 0xFFFFFFFF, 5, "File access denied"},
        RefusedShowCase{"OpenInAnotherProgram", FILE_ATTRIBUTE_NORMAL, 0, 32, "I/O error 32"},
        RefusedShowCase{"OpenForWritingElsewhere", FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, 32, "I/O error 32"}),
    [](const auto& info) { return std::string(info.param.label); });

// A directory under the show's name is refused as access denied.
TEST_F(WindowsFolderTest, FolderNamedLikeTheShowIsRefused) {
  ASSERT_TRUE(::CreateDirectoryW(Path(L"my.psh").c_str(), nullptr));
  try {
    Open()->CreateOutput("my.psh");
    ADD_FAILURE() << "no error";
  } catch (const IoError& error) {
    EXPECT_STREQ(error.what(), "File access denied");
  }
}

// Listing removes a temporary in the temporaries' form that no live output holds. It keeps a name
// whose middle part does not fit that form, and it keeps both live temporaries, including one from
// another folder object.
TEST_F(WindowsFolderTest, ListingClearsAbandonedTemporariesButNotOneBeingWritten) {
  Photo(L"a.jpg");
  const std::wstring abandoned = L".my.psh.0123456789abcdef.tmp";
  WriteFile((dir_.path() / abandoned).string(), std::string("killed run"));
  const std::wstring lookalike = L".my.psh.notours.tmp";
  WriteFile((dir_.path() / lookalike).string(), std::string("someone else's"));

  const auto writing = Open();
  auto inProgress = writing->CreateOutput("my.psh");
  inProgress->Write("show being written");

  const auto folder = Open();
  auto output = folder->CreateOutput("my.psh");
  EXPECT_EQ(folder->ListPhotos(), std::vector<std::string>{"a.jpg"});
  const std::vector<std::wstring> left = Entries();
  EXPECT_EQ(std::count(left.begin(), left.end(), abandoned), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), lookalike), 1);
  EXPECT_EQ(left.size(), 4u);  // a.jpg, the look-alike and the two live temporaries

  // The output started before the listing can still commit, because its temporary survived.
  inProgress->Commit();
  EXPECT_EQ(ReadFile((dir_.path() / "my.psh").string()), "show being written");
}

// A missing folder throws FolderError naming the path. IsFolder is false for a file and true for
// the folder itself.
TEST_F(WindowsFolderTest, MissingFolderIsNamed) {
  const std::string missing = Folder() + "\\absent";
  EXPECT_EQ(MessageOf<FolderError>([&] { files_->OpenFolder(missing); }),
            "Cannot open folder \"" + missing + "\": File not found");
  Photo(L"a.jpg");
  EXPECT_FALSE(files_->IsFolder(Folder() + "\\a.jpg"));
  EXPECT_TRUE(files_->IsFolder(Folder()));
}

// The working folder moved into the test's folder, and back afterwards.
class CurrentFolder {
 public:
  // Saves the working folder and moves into the given one; the destructor moves back. Copying is
  // deleted, so the folder is restored only once.
  explicit CurrentFolder(const std::filesystem::path& folder)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(saved_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

TEST_F(WindowsFolderTest, DriveAloneAndEmptyPathMeanTheCurrentFolder) {
  Photo(L"here.jpg");
  const std::wstring drive = dir_.path().root_name().wstring();  // "C:"
  // A drive-letter root name such as "C:" has two characters; anything else fails here before the
  // working folder is touched.
  ASSERT_EQ(drive.size(), 2u);
  const CurrentFolder inside(dir_.path());
  // "C:" is drive C's current folder, as changing to it would make it: not its root.
  EXPECT_EQ(files_->OpenFolder(std::filesystem::path(drive).string())->ListPhotos(),
            std::vector<std::string>{"here.jpg"});
  // An empty path opens the working folder, the same as the drive alone.
  EXPECT_EQ(files_->OpenFolder("")->ListPhotos(), std::vector<std::string>{"here.jpg"});
}

}  // namespace
}  // namespace merovane
