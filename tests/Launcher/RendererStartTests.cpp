// Where the launcher looks for the renderer and which folder it runs in: beside the launcher
// first, then the installer's registry values, then the program-files folder; never the current
// directory, and only files count.
#include "RendererStart.h"
#include "ScopedRegistryValue.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <vector>

namespace
{
// Tests the launcher's search for files and folders against real files and real registry values.
// Each case stores its locations through CInstallValues and puts probes in chosen places; both
// undo themselves when the scope ends, so cases do not affect each other. The expected paths are
// built from the same folders the probes went into. OwnFolder relies on GetDirectoryPart, which
// has a test of its own.
const char c_szProbe[] = "LauncherProbe.exe";

std::string OwnFolder()
{
    char szPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    // The result keeps its final backslash, so a file name can be appended directly.
    return GetDirectoryPart(szPath);
}

std::string ProgramFilesProductFolder()
{
    char szFolder[MAX_PATH] = {};
    // FALSE asks for the path without creating the folder. The path depends on the process: on
    // 64-bit Windows a 32-bit one gets the x86 folder.
    SHGetSpecialFolderPathA(nullptr, szFolder, CSIDL_PROGRAM_FILES, FALSE);
    return std::string(szFolder) + "\\Marivelo 3D Screensaver";
}

// A file (or a folder) of the probe's name in a folder, gone at the end.
class CProbe
{
public:
    CProbe(const std::string& strFolder, bool bAsFolder) : m_strPath(strFolder + "\\" + c_szProbe), m_bFolder(bAsFolder)
    {
        // Only the name matters, so the file is closed at once and stays empty until the
        // destructor deletes it.
        if (bAsFolder)
            CreateDirectoryA(m_strPath.c_str(), nullptr);
        else
            CloseHandle(CreateFileA(m_strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    ~CProbe()
    {
        // DeleteFileA does not remove folders, hence the remembered kind.
        if (m_bFolder)
            RemoveDirectoryA(m_strPath.c_str());
        else
            DeleteFileA(m_strPath.c_str());
    }
    // A copy would delete the file when it went, while the other object still stood for it.
    CProbe(const CProbe&) = delete;
    CProbe& operator=(const CProbe&) = delete;
    const std::string& GetPath() const { return m_strPath; }

private:
    std::string m_strPath;
    bool m_bFolder;
};

std::string WithoutTrailingSlash(std::string strFolder)
{
    // Takes off any number of backslashes: "C:\\a\\\\" becomes "C:\\a", and an empty string stays
    // empty.
    while (!strFolder.empty() && strFolder.back() == '\\')
        strFolder.pop_back();
    return strFolder;
}

TEST(RendererStart, DirectoryPart)
{
    EXPECT_EQ(GetDirectoryPart("C:\\a\\b.exe"), "C:\\a\\");
    EXPECT_EQ(GetDirectoryPart("C:\\a\\"), "C:\\a\\");
    EXPECT_EQ(GetDirectoryPart("b.exe"), "");
    EXPECT_EQ(GetDirectoryPart(""), "");
}

TEST(RendererStart, CandidatesInOrderWithoutTheCurrentDirectory)
{
    // Clears the values of a real installation first, which would otherwise add candidates of
    // their own.
    CInstallValues values;
    values.appPath.Set("C:\\AppPath");
    values.installLocation.Set("C:\\Install\\");
    values.wallpaperLocation.Set("C:\\Wallpaper");
    const std::vector<std::string> expected = {
        OwnFolder() + c_szProbe,
        std::string("C:\\AppPath\\") + c_szProbe,
        std::string("C:\\Install\\\\") + c_szProbe, // as stored: the doubled backslash is harmless
        std::string("C:\\Wallpaper\\") + c_szProbe,
        ProgramFilesProductFolder() + "\\" + c_szProbe,
    };
    EXPECT_EQ(GetProductFileCandidates(c_szProbe), expected);

    // An empty value and a missing one are both skipped, leaving entries 0, 3 and 4 of the five.
    // An empty AppPath that was not skipped would give "\\LauncherProbe.exe", a path at the root
    // of the current drive.
    values.appPath.Set("");
    values.installLocation.Remove();
    const std::vector<std::string> fewer = {expected[0], expected[3], expected[4]};
    EXPECT_EQ(GetProductFileCandidates(c_szProbe), fewer);
}

TEST(RendererStart, FirstExistingFileWins)
{
    CTempFolder appPath("LauncherAppPath"), install("LauncherInstall"), wallpaper("LauncherWallpaper"),
        current("LauncherCurrent");
    const std::string strProgramFiles = ProgramFilesProductFolder();
    // CreateDirectoryA fails when the folder exists, so the flag is true only if this test made
    // it, and only then is it removed at the end.
    const bool bMadeProgramFiles = CreateDirectoryA(strProgramFiles.c_str(), nullptr) != FALSE;
    // The values index the folders array below, so both must keep the same order. None has no
    // folder and is handled apart.
    enum Place
    {
        Beside,
        AppPath,
        Install,
        Wallpaper,
        ProgramFiles,
        Current,
        None
    };
    // CProbe and the expected path each add a backslash, so the launcher's own folder must come
    // without one.
    const std::string folders[] = {WithoutTrailingSlash(OwnFolder()), appPath.GetPath(), install.GetPath(),
                                   wallpaper.GetPath(), strProgramFiles, current.GetPath()};
    struct
    {
        const char* szWhat;
        std::vector<Place> files;
        std::vector<Place> folders; // places holding a folder of the file's name
        Place eExpected;
    } const cases[] = {
        {"beside, whatever the registry holds", {Beside, AppPath, Install, Wallpaper, ProgramFiles}, {}, Beside},
        {"a folder of that name beside is passed over", {AppPath}, {Beside}, AppPath},
        {"the installer's location", {Install, Wallpaper}, {}, Install},
        {"the wallpaper edition's location", {Wallpaper, ProgramFiles}, {}, Wallpaper},
        {"the program-files folder", {ProgramFiles}, {}, ProgramFiles},
        {"never the current directory", {Current}, {}, None},
        {"folders alone are not found", {}, {Beside, AppPath, ProgramFiles}, None},
    };
    char szOldCurrent[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, szOldCurrent);
    // A relative search would now find the probe placed in this folder, which is what the
    // current-directory case rules out.
    SetCurrentDirectoryA(current.GetPath().c_str());
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.szWhat);
        CInstallValues values;
        values.appPath.Set(appPath.GetPath());
        values.installLocation.Set(install.GetPath());
        values.wallpaperLocation.Set(wallpaper.GetPath());
        // CProbe can be neither copied nor moved, so the vector holds pointers. It dies with the
        // iteration, taking the probes away before the next case.
        std::vector<std::unique_ptr<CProbe>> probes;
        for (Place ePlace : test.files)
            probes.push_back(std::make_unique<CProbe>(folders[ePlace], false));
        for (Place ePlace : test.folders)
            probes.push_back(std::make_unique<CProbe>(folders[ePlace], true));
        const std::string strExpected =
            test.eExpected == None ? std::string() : folders[test.eExpected] + "\\" + c_szProbe;
        EXPECT_EQ(FindProductFile(c_szProbe), strExpected);
    }
    // Must come before the temporary folders go, since Windows does not remove a folder that is a
    // process's current directory.
    SetCurrentDirectoryA(szOldCurrent);
    if (bMadeProgramFiles)
        RemoveDirectoryA(strProgramFiles.c_str());
}

TEST(RendererStart, WorkingFolder)
{
    CTempFolder appPath("LauncherWorkAppPath"), install("LauncherWorkInstall");
    // This file need not exist: the last resort only cuts the path to "C:\\Beside\\". That result
    // keeps its backslash, while a registry folder comes back as stored.
    const std::string strRenderer = "C:\\Beside\\Marivelo 3D Screensaver.exe";
    const std::string strMissing = appPath.GetPath() + "\\gone";
    struct
    {
        const char* szWhat;
        std::string strAppPath, strInstall64;
        std::string strExpected;
    } const cases[] = {
        {"AppPath first", appPath.GetPath(), install.GetPath(), appPath.GetPath()},
        {"then the installer's location (64-bit view)", "", install.GetPath(), install.GetPath()},
        {"then the renderer's own folder", "", "", "C:\\Beside\\"},
        {"a stored folder that is gone is passed over", strMissing, install.GetPath(), install.GetPath()},
        {"both gone", strMissing, strMissing, "C:\\Beside\\"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.szWhat);
        CInstallValues values;
        // An empty string here means the value stays absent, as CInstallValues left it, not that
        // empty text is stored.
        if (!test.strAppPath.empty())
        {
            values.appPath.Set(test.strAppPath);
        }
        if (!test.strInstall64.empty())
        {
            values.installLocation64.Set(test.strInstall64);
        }
        EXPECT_EQ(GetRendererWorkingFolder(strRenderer), test.strExpected);
    }
}
} // namespace
