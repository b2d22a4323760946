// What only Windows can show: names outside ASCII through the wide functions, another program
// holding a file without sharing it, a lock held by another process, and a kill (as Task Manager
// kills) at every call of a switch that changes a name.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "fixture.h"
#include "patch_generator.h"
#include "selection.h"
#include "wide_text.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

const char* const kSuffixes[5] = {"mapdifl", "mapdif", "stadifl", "stadifi", "stadif"};

// A fresh folder under the system's temporary folder, removed with everything in it.
void removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& utf8Name = "tazmel-test") {
    static int made = 0;
    // Wine gives each run of the suite the same process id: a random part keeps runs apart.
    std::random_device random;
    path_ = fs::temp_directory_path() /
            fs::u8path(utf8Name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(random() % 1000000) + "-" + std::to_string(++made));
    fs::create_directories(path_);
  }
  // Read-only files and paths past the old limit of 260 stop a plain removal: the system's own
  // calls, with the long-path prefix, remove them.
  ~ScratchFolder() { removeTree(L"\\\\?\\" + path_.wstring()); }
  const fs::path& path() const { return path_; }
  std::string utf8() const { return path_.u8string(); }

 private:
  fs::path path_;
};

fs::path patchFile(const fs::path& folder, int file, const std::string& mapid,
                   const std::string& suffix = "") {
  return folder / fs::u8path(kSuffixes[file] + mapid + ".dif" + suffix);
}

std::vector<std::string> asFiles(const gen::PatchFileBytes& files) {
  return {files.mapList, files.mapData, files.staList, files.staIndex, files.staData};
}

gen::PatchSet setOf(int mapid) {
  gen::GeneratorOptions o;
  o.mapId = mapid;
  o.mapEntries = 600;
  o.staEntries = 500;
  o.randomBlocks = true;
  o.shuffleData = true;
  o.seed = 11;
  return gen::generatePatchSet(o);
}

void writeSetTo(const fs::path& folder, const std::string& mapid, const gen::PatchSet& set) {
  const std::vector<std::string> files = asFiles(gen::encode(set));
  for (int i = 0; i < 5; ++i) writeFile(patchFile(folder, i, mapid), files[i]);
}

// The five files under their names with `suffix`; a file that is not there reads as "<none>".
std::vector<std::string> filesOf(const fs::path& folder, const std::string& mapid,
                                 const std::string& suffix = "") {
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) {
    const fs::path path = patchFile(folder, i, mapid, suffix);
    files.push_back(fs::exists(path) ? readFile(path) : "<none>");
  }
  return files;
}

std::vector<std::string> listFolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The tool's names in a folder but the record of cuts, which stays while it records a cut.
std::vector<std::string> strayNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().u8string();
    if (name.rfind(".tazmel-", 0) == 0 && name != ".tazmel-cuts") {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> expectedCut(const gen::PatchSet& set, const block_st& map,
                                     const CellRectangle& rectangle) {
  return asFiles(expectedCopies(set, blocksTouched(map.XBlock, map.YBlock, {rectangle})));
}

TEST(Windows, AFolderAndANamedPictureOutsideAsciiWork) {
  const ScratchFolder folder("карта 지도");
  const gen::PatchSet set = setOf(2);
  writeSetTo(folder.path(), "2", set);
  const std::string picture = (folder.path() / fs::u8path("картинка.png")).u8string();
  const ChildResult run = runChild(
      {TAZMEL_BINARY, "-v", "--picture", picture, folder.utf8(), "2", "0", "0", "799", "399"});
  ASSERT_EQ(run.exitStatus, 0u) << run.err;
  EXPECT_NE(run.out.find("'" + folder.utf8() + "\\mapdifl2.dif'"), std::string::npos) << run.out;
  EXPECT_EQ(filesOf(folder.path(), "2", ".wfg"), expectedCut(set, blocks[2], {0, 0, 799, 399}));
  EXPECT_EQ(readFile(fs::u8path(picture)).compare(1, 3, "PNG"), 0);
}

TEST(Windows, AnInputHeldOpenWithoutSharingStopsAnInPlaceRunWithNothingChanged) {
  const ScratchFolder folder;
  const gen::PatchSet set = setOf(3);
  writeSetTo(folder.path(), "3", set);
  const std::vector<std::string> before = filesOf(folder.path(), "3");
  const std::vector<std::string> cut = {TAZMEL_BINARY, "-i", folder.utf8(), "3",
                                        "8",           "8",  "900",         "700"};
  {
    // Another program reads the file and lets no one write, rename or remove it meanwhile.
    const HANDLE held =
        CreateFileW(patchFile(folder.path(), 1, "3").wstring().c_str(), GENERIC_READ,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const ChildResult run = runChild(cut);
    CloseHandle(held);
    EXPECT_EQ(run.exitStatus, 1u);
    EXPECT_NE(run.err.find("mapdif3.dif': another program has it open and does not share it"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(filesOf(folder.path(), "3"), before);
    EXPECT_EQ(filesOf(folder.path(), "3", ".bak"), std::vector<std::string>(5, "<none>"));
    EXPECT_EQ(strayNames(folder.path()), std::vector<std::string>());
  }
  {
    // After the summary and the undo line, the failure says that there is nothing to undo.
    const HANDLE held =
        CreateFileW(patchFile(folder.path(), 1, "3").wstring().c_str(), GENERIC_READ,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<std::string> verbose = cut;
    verbose.insert(verbose.begin() + 1, "-v");
    const ChildResult run = runChild(verbose);
    CloseHandle(held);
    EXPECT_EQ(run.exitStatus, 1u);
    EXPECT_NE(run.out.find("to undo: "), std::string::npos) << run.out;
    const std::string said = "; nothing was changed, so there is nothing to undo\n";
    EXPECT_EQ(run.err.size() > said.size() ? run.err.substr(run.err.size() - said.size()) : "",
              said)
        << run.err;
    EXPECT_EQ(filesOf(folder.path(), "3"), before);
    EXPECT_EQ(filesOf(folder.path(), "3", ".bak"), std::vector<std::string>(5, "<none>"));
  }
  const ChildResult again = runChild(cut);
  ASSERT_EQ(again.exitStatus, 0u) << again.err;
  EXPECT_EQ(filesOf(folder.path(), "3"), expectedCut(set, blocks[3], {8, 8, 900, 700}));
  EXPECT_EQ(filesOf(folder.path(), "3", ".bak"), before);
}

TEST(Windows, ARunWaitsForTheLockThatAnotherProcessHolds) {
  const ScratchFolder folder;
  const gen::PatchSet set = setOf(1);
  writeSetTo(folder.path(), "1", set);
  Result<Folder> opened = Folder::open(folder.utf8());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  FileHandle held;
  ASSERT_EQ(opened.value().lock(LockMode::kExclusive, IfLocked::kReturn, held), 0);

  Child run({TAZMEL_BINARY, folder.utf8(), "1", "0", "0", "63", "63"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (run.errSoFar().find("waiting for another run") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(run.errSoFar().find("waiting for another run in '" + folder.utf8() + "'"),
            std::string::npos)
      << run.errSoFar();
  EXPECT_EQ(filesOf(folder.path(), "1", ".wfg"), std::vector<std::string>(5, "<none>"));
  held.close();
  const ChildResult done = run.wait();
  ASSERT_EQ(done.exitStatus, 0u) << done.err;
  EXPECT_EQ(filesOf(folder.path(), "1", ".wfg"), expectedCut(set, blocks[1], {0, 0, 63, 63}));
}

// Whether this process has a console, as the tests that start tazmel on one need. Wine gives
// one only in a terminal, where the suite runs those tests once more and they may not skip.
bool haveAConsole() {
  return GetConsoleOutputCP() != 0 || AllocConsole();
}
#define REQUIRE_A_CONSOLE()                                                                      \
  if (!haveAConsole()) {                                                                         \
    if (std::getenv("TAZMEL_CONSOLE_REQUIRED") != nullptr) FAIL() << "no console in a terminal"; \
    GTEST_SKIP() << "no console here (Wine without a terminal)";                                 \
  }

// Waits until the child has asked for a key, and checks that it waits for one.
void expectWaitingForAKey(Child& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (child.outSoFar().find("Press a key") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(child.outSoFar().find("Press a key to close this window."), std::string::npos)
      << child.outSoFar() << child.errSoFar();
  EXPECT_EQ(WaitForSingleObject(child.process(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
  child.writeInput("x");
}

// Started from Explorer, on a console of its own that closes with it, the tool without
// arguments shows how to begin and waits for a key; from a shell, the usage line, at once.
TEST(Windows, OnAConsoleOfItsOwnTheToolAloneShowsAGuideAndWaitsForAKey) {
  REQUIRE_A_CONSOLE();
  Child alone({TAZMEL_BINARY}, CREATE_NEW_CONSOLE, true);
  expectWaitingForAKey(alone);
  const ChildResult guided = alone.wait();
  EXPECT_EQ(guided.exitStatus, 0u);
  EXPECT_NE(guided.out.find("  tazmel -v \"D:\\maps\" 2 0 0 799 399\n"), std::string::npos)
      << guided.out;
  EXPECT_NE(guided.out.find("  .\\tazmel -v \"D:\\maps\" 2 0 0 799 399\n"), std::string::npos);
  EXPECT_NE(guided.out.find("open tazmel.html"), std::string::npos);
  EXPECT_EQ(guided.err, "");

  const ChildResult fromAShell = runChild({TAZMEL_BINARY});
  EXPECT_EQ(fromAShell.exitStatus, 2u);
  EXPECT_EQ(fromAShell.out.rfind("Usage: tazmel [OPTION]...", 0), 0u) << fromAShell.out;
  EXPECT_EQ(fromAShell.out.find('\n'), fromAShell.out.size() - 1);
}

// Items dropped on the tool: a folder, or patch files, which mean their folder, show the page of
// each map that can be drawn, drawn where the user's temporary files go, never into the folder,
// and handed to the browser; a map that cannot be is named with what it lacks; anything else is
// told what to drop. The window waits for a key in every case. Under Wine the browser may be
// missing: the run then names each page it could not open.
TEST(Windows, OnAConsoleOfItsOwnWhatIsDroppedShowsThePagesOfItsMapsAndWaits) {
  REQUIRE_A_CONSOLE();
  struct DropCase {
    const char* name;
    std::vector<std::string> absent, dropped;  // names in the folder; "." for the folder
    std::vector<std::string> drawn;
    std::string told;     // on standard error, when anything is
    unsigned exitStatus;  // when every page drawn was opened
  };
  const std::vector<DropCase> cases = {
      {"all complete", {}, {"."}, {"2", "3"}, "", 0},
      {"one incomplete",
       {"stadif2.dif"},
       {"."},
       {"3"},
       "tazmel: map 2: stadif2.dif is missing\n",
       1},
      {"one file", {}, {"mapdif3.dif"}, {"2", "3"}, "", 0},
      {"five files",
       {},
       {"mapdifl2.dif", "mapdif2.dif", "stadifl2.dif", "stadifi2.dif", "stadif2.dif"},
       {"2", "3"},
       "",
       0},
      {"a file of another kind",
       {},
       {"notes.txt"},
       {},
       "' is not a map's patch file; drop a folder of patch files on tazmel, or the patch files in "
       "it\n",
       2},
      {"a file of a map the tool has not",
       {},
       {"mapdif7.dif"},
       {},
       "' is not a map's patch file",
       2},
      {"the folder and a file in it",
       {},
       {".", "mapdif3.dif"},
       {},
       "' is a folder dropped with other things; drop a folder of patch files",
       2},
      {"files of two folders",
       {},
       {"mapdif2.dif", "elsewhere/mapdif2.dif"},
       {},
       "tazmel: the files dropped lie in two folders, '",
       2},
  };
  const auto variable = [](const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), 32768));
    return value;
  };
  const std::wstring temp = variable(L"TEMP"), tmp = variable(L"TMP");
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder maps("dropped maps"), elsewhere("other maps"), temporary;
    writeSetTo(maps.path(), "2", setOf(2));
    writeSetTo(maps.path(), "3", setOf(3));
    writeSetTo(elsewhere.path(), "2", setOf(2));
    writeFile(maps.path() / "notes.txt", "not a map");
    writeFile(maps.path() / "mapdif7.dif", "no map 7");
    for (const std::string& name : c.absent) fs::remove(maps.path() / name);
    const std::vector<std::string> before = listFolderNames(maps.path());
    std::vector<std::string> arguments = {TAZMEL_BINARY};
    const std::string other = "elsewhere/";
    for (const std::string& name : c.dropped) {
      arguments.push_back(name == "." ? maps.utf8()
                          : name.rfind(other, 0) == 0
                              ? (elsewhere.path() / name.substr(other.size())).u8string()
                              : (maps.path() / name).u8string());
    }
    SetEnvironmentVariableW(L"TEMP", temporary.path().wstring().c_str());
    SetEnvironmentVariableW(L"TMP", temporary.path().wstring().c_str());
    Child dropped(arguments, CREATE_NEW_CONSOLE, true);
    expectWaitingForAKey(dropped);
    const ChildResult shown = dropped.wait();
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"TMP", tmp.c_str());

    bool allOpened = true;
    std::string refusals;
    for (const std::string& mapid : c.drawn) {
      const fs::path page =
          temporary.path() /
          fs::u8path("tazmel map " + mapid + " of " + maps.path().filename().u8string() + ".html");
      ASSERT_TRUE(fs::exists(page)) << page.u8string() << "\n" << shown.err;
      EXPECT_EQ(readFile(page).rfind("<!DOCTYPE html>", 0), 0u);
      const std::string quoted = "'" + page.u8string() + "'";
      const bool opened =
          shown.out.find("opened the map page of map " + mapid + " of '" + maps.utf8() +
                         "' in the browser: " + quoted + "\n") != std::string::npos;
      const std::string refusal = "tazmel: cannot open " + quoted + " in the browser: ";
      const std::size_t at = shown.err.find(refusal);
      EXPECT_NE(opened, at != std::string::npos) << shown.out << shown.err;
      if (at != std::string::npos)
        refusals += shown.err.substr(at, shown.err.find('\n', at) + 1 - at);
      allOpened = allOpened && opened;
    }
    EXPECT_EQ(listFolderNames(temporary.path()).size(), c.drawn.size());
    const std::string told = shown.err.substr(0, shown.err.size() - refusals.size());
    if (c.told.empty()) {
      EXPECT_EQ(told, "");
    } else {
      EXPECT_NE(told.find(c.told), std::string::npos) << shown.err;
      EXPECT_EQ(told.find('\n'), told.size() - 1) << "one line: " << shown.err;
    }
    EXPECT_EQ(shown.exitStatus, allOpened || c.exitStatus != 0 ? c.exitStatus : 1u) << shown.err;
    EXPECT_EQ(listFolderNames(maps.path()), before);
  }
}

// Explorer's Details tab shows what tazmel.exe is, and the system starts it able to take paths
// past 260 characters where the machine allows them.
TEST(Windows, TheExecutableSaysWhatItIsAndTakesLongPaths) {
  const std::wstring exe = widen(TAZMEL_BINARY);
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &unused);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  const auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &length)) {
      return std::string();
    }
    return narrow(std::wstring(text, length > 0 ? length - 1 : 0));
  };
  EXPECT_EQ(value(L"ProductName"), "tazmel");
  EXPECT_EQ(value(L"ProductVersion"), TAZMEL_VERSION);
  EXPECT_EQ(value(L"FileDescription"), "tazmel: cuts patches out of a tiled map");
  EXPECT_NE(value(L"LegalCopyright").find("MIT"), std::string::npos);

  const HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const char* text = static_cast<const char*>(LockResource(LoadResource(image, found)));
  const std::string manifest(text, SizeofResource(image, found));
  FreeLibrary(image);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
}

// What a run writes to a console's screen, both its streams there, as the screen shows it.
std::wstring onTheScreen(const std::vector<std::string>& arguments) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
  EXPECT_NE(screen, INVALID_HANDLE_VALUE) << GetLastError();
  if (screen == INVALID_HANDLE_VALUE) return {};
  SetConsoleScreenBufferSize(screen, COORD{250, 60});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = screen;
  startup.hStdError = screen;
  std::wstring line = commandLineOf(arguments);
  PROCESS_INFORMATION started{};
  const BOOL ok = CreateProcessW(widen(arguments[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                                 0, nullptr, nullptr, &startup, &started);
  EXPECT_TRUE(ok) << GetLastError();
  if (ok) {
    EXPECT_EQ(WaitForSingleObject(started.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(screen, &info);
  std::wstring shown(static_cast<std::size_t>(info.dwSize.X) * info.dwSize.Y, L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()), COORD{0, 0},
                              &read);
  shown.resize(read);
  CloseHandle(screen);
  return shown;
}

// On a console, a name outside ASCII shows as it is, in the summary and in an error, whatever
// the console makes of UTF-8: each character reaches it whole, as UTF-16.
TEST(Windows, OnAConsoleNamesOutsideAsciiShowWhole) {
  REQUIRE_A_CONSOLE();
  struct Case {
    const char* what;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{{"Latin", u8"Zo\u00eb"},
                                         {"Cyrillic", u8"\u041a\u0430\u0440\u0442\u044b"},
                                         {"CJK", u8"\u5730\u56f3"},
                                         {"an emoji outside the BMP", u8"\U0001F5FA maps"}}) {
    SCOPED_TRACE(c.what);
    const ScratchFolder parent;
    const fs::path folder = parent.path() / fs::u8path(c.name);
    fs::create_directory(folder);
    writeSetTo(folder, "2", setOf(2));
    const std::wstring name = widen(c.name);
    const std::wstring summary =
        onTheScreen({TAZMEL_BINARY, "-n", folder.u8string(), "2", "0", "0", "99", "99"});
    EXPECT_NE(summary.find(name + L"\\mapdifl2.dif'"), std::wstring::npos) << narrow(summary);
    const std::wstring error =
        onTheScreen({TAZMEL_BINARY, folder.u8string(), "3", "0", "0", "99", "99"});
    EXPECT_NE(error.find(L"tazmel: no patch files of map '3' in '" + folder.wstring() + L"'"),
              std::wstring::npos)
        << narrow(error);
  }
}

// The console is shared with the shell that started the run, which goes on in its own code
// pages: a run, however it ends, leaves them as it found them.
TEST(Windows, ARunLeavesTheConsolesCodePagesAsItFoundThem) {
  REQUIRE_A_CONSOLE();
  const UINT output = GetConsoleOutputCP(), input = GetConsoleCP();
  ASSERT_TRUE(SetConsoleOutputCP(850));
  ASSERT_TRUE(SetConsoleCP(437));
  const ScratchFolder folder;
  writeSetTo(folder.path(), "2", setOf(2));
  const std::vector<std::vector<std::string>> runs = {
      {TAZMEL_BINARY, "-v", folder.utf8(), "2", "0", "0", "99", "99"},
      {TAZMEL_BINARY, "--version"},
      {TAZMEL_BINARY, "-x"},
      {TAZMEL_BINARY, folder.utf8(), "9", "0", "0", "1", "1"},
  };
  for (const std::vector<std::string>& run : runs) {
    runChild(run);
    EXPECT_EQ(GetConsoleOutputCP(), 850u) << run[1];
    EXPECT_EQ(GetConsoleCP(), 437u) << run[1];
  }
  SetConsoleOutputCP(output);
  SetConsoleCP(input);
}

// The system's lock of a folder is a file only while runs hold it: none is left in the folders
// a run locked, whatever it did there and however it ended.
TEST(Windows, NoRunLeavesItsLockFileBehind) {
  const ScratchFolder folder, out;
  writeSetTo(folder.path(), "2", setOf(2));
  // Left by a build that kept it: the next run takes it away too.
  writeFile(folder.path() / ".tazmel-lock.system", "");
  const std::string in = folder.utf8(), to = out.utf8();
  const std::vector<std::vector<std::string>> runs = {
      {"-v", in, "2", "0", "0", "99", "99"},
      {"-n", "--picture", in + "\\map.html", in, "2"},
      {"-o", to, in, "2", "0", "0", "99", "99"},
      {"-i", in, "2", "0", "0", "99", "99"},
      {"--restore", in, "2"},
      {"--check", in, "2"},
      {in, "2", "0", "0", "99999", "0"},  // refused
  };
  for (std::vector<std::string> run : runs) {
    run.insert(run.begin(), TAZMEL_BINARY);
    const ChildResult done = runChild(run);
    EXPECT_NE(done.exitStatus, 3u) << run[1];
    EXPECT_EQ(strayNames(folder.path()), std::vector<std::string>()) << run[1];
    EXPECT_EQ(strayNames(out.path()), std::vector<std::string>()) << run[1];
  }
}

// Names as Windows means them: a bare drive is its current folder, as in `dir R:`; separators
// typed at a folder's end are not shown doubled; and a quoted folder that ends in a backslash,
// which keeps the closing quote, is shown as it was taken, with what to type instead.
TEST(Windows, FolderNamesAreTakenAsWindowsMeansThem) {
  const ScratchFolder folder;
  const gen::PatchSet set = setOf(2);
  writeSetTo(folder.path(), "2", set);
  const std::string typed = folder.utf8();
  const std::vector<std::string> cut = expectedCut(set, blocks[2], {0, 0, 799, 399});

  const std::string drive = typed.substr(0, 2);
  ASSERT_EQ(drive[1], ':') << typed;
  const fs::path before = fs::current_path();
  fs::current_path(folder.path());
  const ChildResult bare = runChild({TAZMEL_BINARY, "-v", drive, "2", "0", "0", "799", "399"});
  fs::current_path(before);
  ASSERT_EQ(bare.exitStatus, 0u) << bare.err;
  EXPECT_NE(bare.out.find("'" + drive + "mapdifl2.dif'"), std::string::npos) << bare.out;
  EXPECT_EQ(filesOf(folder.path(), "2", ".wfg"), cut);
  fs::remove(patchFile(folder.path(), 0, "2", ".wfg"));

  for (const std::string& ending : {std::string("\\"), std::string("\\\\"), std::string("/")}) {
    const ChildResult run =
        runChild({TAZMEL_BINARY, "-v", typed + ending, "2", "0", "0", "799", "399"});
    ASSERT_EQ(run.exitStatus, 0u) << ending << ": " << run.err;
    EXPECT_NE(run.out.find("'" + typed + "\\mapdifl2.dif'"), std::string::npos) << run.out;
    EXPECT_EQ(filesOf(folder.path(), "2", ".wfg"), cut) << ending;
  }

  Child quoted(TAZMEL_BINARY, widen("tazmel \"" + typed + "\\\" 2 0 0 799 399"));
  const ChildResult taken = quoted.wait();
  EXPECT_EQ(taken.exitStatus, 2u);
  EXPECT_EQ(taken.err, "tazmel: '" + typed +
                           "\" 2 0 0 799 399' was taken as one argument: a backslash just before "
                           "a closing quote keeps the quote, and the rest of the line with it; end "
                           "the name without that backslash (\"" +
                           typed + "\") or with two (\"" + typed + "\\\\\")\n");
}

// Windows' own ways of asking for help, alone, in any case; among other arguments such a word is
// a folder's name.
TEST(Windows, SlashHAndSlashHelpAloneAreHelp) {
  for (const char* asked : {"/?", "/h", "/help", "/H", "/Help"}) {
    const ChildResult run = runChild({TAZMEL_BINARY, asked});
    EXPECT_EQ(run.exitStatus, 0u) << asked << ": " << run.err;
    EXPECT_EQ(run.out.rfind("Usage: tazmel [OPTION]...", 0), 0u) << asked << ": " << run.out;
    EXPECT_NE(run.out.find("--output-dir"), std::string::npos) << asked;
    EXPECT_EQ(run.err, "") << asked;
  }
  const ChildResult folder = runChild({TAZMEL_BINARY, "/h", "2", "0", "0", "7", "7"});
  EXPECT_EQ(folder.exitStatus, 1u);
  EXPECT_EQ(folder.out, "");
  EXPECT_NE(folder.err.find("'/h'"), std::string::npos) << folder.err;
}

void setReadOnly(const fs::path& path, bool readOnly) {
  const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  SetFileAttributesW(path.wstring().c_str(), readOnly ? attributes | FILE_ATTRIBUTE_READONLY
                                                      : attributes & ~FILE_ATTRIBUTE_READONLY);
}

bool isReadOnly(const fs::path& path) {
  return (GetFileAttributesW(path.wstring().c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
}

// Windows refuses to remove or replace a read-only file where other systems look only at the
// folder: runs must replace and remove such files as elsewhere, leave nothing behind, and keep
// the attribute on the file that keeps it.
TEST(Windows, ReadOnlyFilesAreReplacedAndRemovedAsElsewhere) {
  struct Row {
    const char* name;
    std::vector<std::vector<std::string>> before;  // runs before the file is made read-only
    std::string readOnly;                          // the file made read-only
    std::vector<std::vector<std::string>> runs;    // each must succeed and say nothing
  };
  const std::vector<std::string> cut = {"-i", "DIR", "2", "0", "0", "900", "700"};
  const std::vector<std::string> restore = {"--restore", "DIR", "2"};
  const std::vector<std::string> copies = {"DIR", "2", "0", "0", "99", "99"};
  const std::vector<Row> rows = {
      {"an input, cut in place, restored, cut again", {}, "mapdif2.dif", {cut, restore, cut}},
      {"a copy that the next run replaces", {copies}, "mapdif2.dif.wfg", {copies}},
      {"a backup that a restore removes", {cut}, "stadif2.dif.bak", {restore, copies}},
      {"a cut that a restore removes", {cut}, "stadifl2.dif", {restore, copies}},
      {"the record of cuts", {cut}, ".tazmel-cuts", {restore, cut, restore}},
  };
  const gen::PatchSet set = setOf(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ScratchFolder folder;
    writeSetTo(folder.path(), "2", set);
    const std::vector<std::string> originals = filesOf(folder.path(), "2");
    const auto run = [&](const std::vector<std::string>& arguments) {
      std::vector<std::string> command = {TAZMEL_BINARY};
      for (const std::string& argument : arguments) {
        command.push_back(argument == "DIR" ? folder.utf8() : argument);
      }
      return runChild(command);
    };
    for (const auto& arguments : row.before) ASSERT_EQ(run(arguments).exitStatus, 0u);
    setReadOnly(folder.path() / row.readOnly, true);
    for (const auto& arguments : row.runs) {
      const ChildResult result = run(arguments);
      EXPECT_EQ(result.exitStatus, 0u) << result.err;
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(strayNames(folder.path()), std::vector<std::string>());
    if (row.runs.back() == restore) {
      EXPECT_EQ(filesOf(folder.path(), "2"), originals);
    }
  }
  // The file that was read-only keeps its attribute through a cut and a restore.
  const ScratchFolder folder;
  writeSetTo(folder.path(), "2", set);
  setReadOnly(patchFile(folder.path(), 1, "2"), true);
  ASSERT_EQ(runChild({TAZMEL_BINARY, "-i", folder.utf8(), "2", "0", "0", "9", "9"}).exitStatus, 0u);
  EXPECT_TRUE(isReadOnly(patchFile(folder.path(), 1, "2", ".bak")));
  ASSERT_EQ(runChild({TAZMEL_BINARY, "--restore", folder.utf8(), "2"}).exitStatus, 0u);
  EXPECT_TRUE(isReadOnly(patchFile(folder.path(), 1, "2")));
}

// A dry run only reads: a lock file that another program holds without sharing it, so that the
// run cannot even open it, does not stop it.
TEST(Windows, ADryRunGoesOnWhileAnotherProgramHoldsTheLockFileUnshared) {
  const ScratchFolder folder;
  const gen::PatchSet set = setOf(2);
  writeSetTo(folder.path(), "2", set);
  const HANDLE held =
      CreateFileW((folder.path() / ".tazmel-lock.system").wstring().c_str(),
                  GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  Child run({TAZMEL_BINARY, "-n", folder.utf8(), "2", "0", "0", "799", "399"});
  const bool ended = WaitForSingleObject(run.process(), 60000) == WAIT_OBJECT_0;
  CloseHandle(held);
  ASSERT_TRUE(ended) << "the dry run waits: " << run.errSoFar();
  const ChildResult done = run.wait();
  EXPECT_EQ(done.exitStatus, 0u) << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_NE(done.out.find("blocks selected: "), std::string::npos) << done.out;
  EXPECT_EQ(filesOf(folder.path(), "2", ".wfg"), std::vector<std::string>(5, "<none>"));
}

// The end of a pipe comes to its reader as ERROR_BROKEN_PIPE, not as a read of nothing: regions
// from a pipe end there, as those from a file end at its end.
TEST(Windows, RegionsFromAPipeEndWhereThePipeEnds) {
  const ScratchFolder folder;
  const gen::PatchSet set = setOf(2);
  writeSetTo(folder.path(), "2", set);
  Child run({TAZMEL_BINARY, "--regions", "-", folder.utf8(), "2"},
            "# one rectangle\n0 0 799 399\n");
  const ChildResult done = run.wait();
  ASSERT_EQ(done.exitStatus, 0u) << done.err;
  EXPECT_EQ(filesOf(folder.path(), "2", ".wfg"), expectedCut(set, blocks[2], {0, 0, 799, 399}));
}

// A name may hold 255 UTF-16 units: a picture's name of exactly that many is written. (In ASCII,
// so that under Wine it also fits the 255 bytes of the Linux file system beneath.)
TEST(Windows, APictureNamedWithTheLongestNameIsWritten) {
  const ScratchFolder folder;
  const gen::PatchSet set = setOf(2);
  writeSetTo(folder.path(), "2", set);
  const std::string name = std::string(251, 'p') + ".png";
  ASSERT_EQ(widen(name).size(), 255u);
  const fs::path picture = folder.path() / fs::u8path(name);
  const ChildResult run = runChild({TAZMEL_BINARY, "-n", "--picture", picture.u8string(),
                                    folder.utf8(), "2", "0", "0", "99", "99"});
  EXPECT_EQ(run.exitStatus, 0u) << run.err;
  ASSERT_TRUE(fs::exists(picture));
  EXPECT_EQ(readFile(picture).compare(1, 3, "PNG"), 0);
}

// The undo line that an in-place run prints, pasted as it stands, puts the files back, whatever
// the folder's name ends with.
TEST(Windows, ThePrintedUndoLineRunsAsPrinted) {
  const gen::PatchSet set = setOf(1);
  for (const std::string& ending : {std::string(), std::string("\\"), std::string("/")}) {
    SCOPED_TRACE("the folder typed with '" + ending + "' at its end");
    const ScratchFolder folder("undo 100% $HOME ' ;");
    writeSetTo(folder.path(), "1", set);
    const std::vector<std::string> originals = filesOf(folder.path(), "1");
    const ChildResult cut =
        runChild({TAZMEL_BINARY, "-i", "-v", folder.utf8() + ending, "1", "0", "0", "500", "500"});
    ASSERT_EQ(cut.exitStatus, 0u) << cut.err;
    const std::string marker = "tazmel --restore ";
    const std::size_t at = cut.out.find(marker);
    ASSERT_NE(at, std::string::npos) << cut.out;
    const std::string line = cut.out.substr(at, cut.out.find('\n', at) - at);
    Child undo(TAZMEL_BINARY, widen("tazmel" + line.substr(std::string("tazmel").size())));
    const ChildResult undone = undo.wait();
    EXPECT_EQ(undone.exitStatus, 0u) << line << "\n" << undone.err;
    EXPECT_EQ(filesOf(folder.path(), "1"), originals) << line;
  }
}

// Files that came in upper case are found as Windows finds them, and what a run makes of them
// and says of them keeps their spelling: copies, ready-to-use copies, backups (beside backups
// that an earlier run spelled in lower case) and the files that a restore puts back.
TEST(Windows, FilesSpelledInUpperCaseKeepTheirSpellingInCopiesBackupsAndMessages) {
  const ScratchFolder folder, elsewhere;
  const gen::PatchSet set = setOf(2);
  const std::vector<std::string> originals = asFiles(gen::encode(set));
  const auto upper = [](int file, const std::string& suffix = "") {
    std::string name = std::string(kSuffixes[file]) + "2.DIF";
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name + suffix;
  };
  const auto spelled = [&upper](std::initializer_list<std::string> suffixes) {
    std::vector<std::string> names;
    for (const std::string& suffix : suffixes) {
      for (int i = 0; i < 5; ++i) names.push_back(upper(i, suffix));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  for (int i = 0; i < 5; ++i) writeFile(folder.path() / upper(i), originals[i]);
  const CellRectangle cut{0, 0, 799, 399};
  const std::vector<std::string> expected = expectedCut(set, blocks[2], cut);

  const ChildResult copied =
      runChild({TAZMEL_BINARY, "-v", folder.utf8(), "2", "0", "0", "799", "399"});
  ASSERT_EQ(copied.exitStatus, 0u) << copied.err;
  EXPECT_NE(copied.out.find("\\MAPDIFL2.DIF'"), std::string::npos) << copied.out;
  EXPECT_EQ(listFolderNames(folder.path()), spelled({"", ".wfg"}));
  EXPECT_EQ(filesOf(folder.path(), "2", ".wfg"), expected);

  const ChildResult ready =
      runChild({TAZMEL_BINARY, "-o", elsewhere.utf8(), folder.utf8(), "2", "0", "0", "799", "399"});
  ASSERT_EQ(ready.exitStatus, 0u) << ready.err;
  EXPECT_EQ(listFolderNames(elsewhere.path()), spelled({""}));
  EXPECT_EQ(filesOf(elsewhere.path(), "2"), expected);

  for (int i = 0; i < 5; ++i) fs::remove(folder.path() / upper(i, ".wfg"));
  const std::vector<std::string> inPlace = {TAZMEL_BINARY, "-i", folder.utf8(), "2",
                                            "0",           "0",  "799",         "399"};
  for (int times = 0; times < 2; ++times) {
    const ChildResult done = runChild(inPlace);
    ASSERT_EQ(done.exitStatus, 0u) << done.err;
  }
  std::vector<std::string> names = spelled({"", ".bak", ".bak.1"});
  names.insert(names.begin(), ".tazmel-cuts");
  EXPECT_EQ(listFolderNames(folder.path()), names);
  EXPECT_EQ(filesOf(folder.path(), "2", ".bak.1"), expected);
  for (int times = 0; times < 2; ++times) {
    const ChildResult restored = runChild({TAZMEL_BINARY, "--restore", "-v", folder.utf8(), "2"});
    ASSERT_EQ(restored.exitStatus, 0u) << restored.err;
    EXPECT_NE(restored.out.find("\\MAPDIFL2.DIF' from '"), std::string::npos) << restored.out;
  }
  EXPECT_EQ(listFolderNames(folder.path()), spelled({""}));
  EXPECT_EQ(filesOf(folder.path(), "2"), originals);

  // Backups that a run spelled in lower case, before names kept their spelling, are the same
  // names to the system: the next set takes the number after theirs.
  const ScratchFolder older;
  for (int i = 0; i < 5; ++i) {
    writeFile(older.path() / upper(i), originals[i]);
    writeFile(patchFile(older.path(), i, "2", ".bak"), "an earlier backup");
  }
  const ChildResult next =
      runChild({TAZMEL_BINARY, "-i", "-v", older.utf8(), "2", "0", "0", "799", "399"});
  ASSERT_EQ(next.exitStatus, 0u) << next.err;
  EXPECT_NE(next.out.find("\" \"2\" \".bak.1\"\n"), std::string::npos) << next.out;
  EXPECT_EQ(filesOf(older.path(), "2", ".bak"), std::vector<std::string>(5, "an earlier backup"));
  EXPECT_EQ(filesOf(older.path(), "2", ".bak.1"), originals);
  EXPECT_EQ(filesOf(older.path(), "2"), expected);

  // A folder copied back from a medium that spells every name in upper case: its backups end
  // in .BAK, which are the names of the run's own .bak.
  const ScratchFolder shouted;
  for (int i = 0; i < 5; ++i) {
    writeFile(shouted.path() / upper(i), originals[i]);
    writeFile(shouted.path() / upper(i, ".BAK"), originals[i]);
  }
  const ChildResult after =
      runChild({TAZMEL_BINARY, "-i", "-v", shouted.utf8(), "2", "0", "0", "799", "399"});
  ASSERT_EQ(after.exitStatus, 0u) << after.err;
  EXPECT_NE(after.out.find("\" \"2\" \".bak.1\"\n"), std::string::npos) << after.out;
  EXPECT_EQ(filesOf(shouted.path(), "2", ".bak"), originals);
  EXPECT_EQ(filesOf(shouted.path(), "2", ".bak.1"), originals);
  EXPECT_EQ(filesOf(shouted.path(), "2"), expected);
  // With the inputs gone, the latest set is the .BAK one and comes back as it spells them.
  for (int i = 0; i < 5; ++i) {
    fs::remove(shouted.path() / upper(i));
    fs::remove(shouted.path() / upper(i, ".bak.1"));
  }
  const ChildResult back = runChild({TAZMEL_BINARY, "--restore", shouted.utf8(), "2"});
  ASSERT_EQ(back.exitStatus, 0u) << back.err;
  EXPECT_EQ(listFolderNames(shouted.path()), spelled({""}));
  EXPECT_EQ(filesOf(shouted.path(), "2"), originals);
}

// Past the system's old limit of 260 characters a path works as any other, typed from the root.
TEST(Windows, AFolderWhosePathPassesTheOldLimitWorks) {
  const ScratchFolder scratch;
  std::wstring path = L"\\\\?\\" + scratch.path().wstring();
  while (path.size() < 300) {
    path += L"\\" + std::wstring(60, L'd');
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
  }
  const std::string folder = narrow(path.substr(4));  // as typed: no prefix
  const gen::PatchSet set = setOf(2);
  const std::vector<std::string> files = asFiles(gen::encode(set));
  for (int i = 0; i < 5; ++i) {
    const std::wstring name = path + L"\\" + widen(std::string(kSuffixes[i]) + "2.dif");
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, files[static_cast<std::size_t>(i)].data(),
              static_cast<DWORD>(files[static_cast<std::size_t>(i)].size()), &written, nullptr);
    CloseHandle(file);
  }
  const ChildResult cut =
      runChild({TAZMEL_BINARY, "-i", "-v", folder, "2", "0", "0", "900", "700"});
  ASSERT_EQ(cut.exitStatus, 0u) << cut.err;
  const ChildResult page =
      runChild({TAZMEL_BINARY, "-n", "--picture", folder + "\\map.html", folder, "2"});
  EXPECT_EQ(page.exitStatus, 0u) << page.err;
  const ChildResult restored = runChild({TAZMEL_BINARY, "--restore", folder, "2"});
  EXPECT_EQ(restored.exitStatus, 0u) << restored.err;
}

// After a kill at any call of the switch, the next run in the folder finishes or undoes what
// the killed one left: the five files are then all the originals or all the cut, each backup
// is its original, and nothing of the killed run remains.
TEST(Windows, AKillAtEveryCallOfTheSwitchLeavesWhatTheNextRunFinishesOrUndoes) {
  const gen::PatchSet set = setOf(0);
  const CellRectangle rectangle = {16, 16, 2000, 1200};
  const std::vector<std::string> cutFiles = expectedCut(set, blocks[0], rectangle);
  const auto cutIn = [&](const ScratchFolder& folder) -> std::vector<std::string> {
    return {TAZMEL_BINARY,
            "-i",
            folder.utf8(),
            "0",
            std::to_string(rectangle[0]),
            std::to_string(rectangle[1]),
            std::to_string(rectangle[2]),
            std::to_string(rectangle[3])};
  };
  int calls = 0;
  {
    const ScratchFolder folder;
    writeSetTo(folder.path(), "0", set);
    const ChildResult whole = runKilledAtCall(cutIn(folder), 0, calls);
    ASSERT_EQ(whole.exitStatus, 0u) << whole.err;
    ASSERT_EQ(filesOf(folder.path(), "0"), cutFiles);
  }
  // Five names replaced, their backups linked, the journal and the record of cuts, and tidying.
  ASSERT_GT(calls, 10);
  std::cout << "killed at each of the " << calls << " calls that change names\n";
  for (int killAt = 1; killAt <= calls; ++killAt) {
    SCOPED_TRACE("killed at call " + std::to_string(killAt) + " of " + std::to_string(calls));
    const ScratchFolder folder;
    writeSetTo(folder.path(), "0", set);
    const std::vector<std::string> originals = filesOf(folder.path(), "0");
    int made = 0;
    const ChildResult killed = runKilledAtCall(cutIn(folder), killAt, made);
    EXPECT_EQ(killed.exitStatus, 1u);
    // The next run: a check of the folder changes nothing, a run that writes copies settles it.
    const ChildResult next = runChild({TAZMEL_BINARY, folder.utf8(), "0", "0", "0", "7", "7"});
    ASSERT_EQ(next.exitStatus, 0u) << next.err;
    const std::vector<std::string> live = filesOf(folder.path(), "0");
    const std::vector<std::string> backups = filesOf(folder.path(), "0", ".bak");
    if (live == originals) {
      EXPECT_EQ(backups, std::vector<std::string>(5, "<none>"));
    } else {
      EXPECT_EQ(live, cutFiles);
      EXPECT_EQ(backups, originals);
    }
    EXPECT_EQ(strayNames(folder.path()), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace tazmel::testing
