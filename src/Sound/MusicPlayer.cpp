/*
 * Plays a list of tracks one at a time by working through a queue of small commands. Play, Stop
 * and NextTrack push a whole sequence, such as fade out, stop, next; ProcessCommands runs it until
 * a fade or a wait has to last, and AfterCommands moves the fade on or notices that the wait is
 * over. Those steps advance only on further calls of ProcessCommands, so it has to be called
 * repeatedly. m_iCurrentTrack is the track chosen to start, m_iPlayingTrack the one that was
 * started. Tracks play through BASS where it can open them and through the built-in back ends
 * otherwise.
 */
#include "Engine/MusicPlayer.h"

#include "SoundSource.h"

#include "Engine/BassLibrary.h"
#include "Engine/DirectShowObject.h"
#include "Engine/Log.h"
#include "Engine/MusicTrack.h"
#include "Engine/Playlist.h"
#include "Engine/SoundObject.h"
#include "Engine/SoundOggStream.h"

#include <algorithm>

// One table for the whole process: it is left empty unless a complete library was loaded and
// initialised, and destroying a player empties it again.
TBassEntryPoints g_Bass;

namespace
{
// The folder of the running program, with its last backslash.
std::string ProgramFolder()
{
    char szPath[MAX_PATH + 1] = {};
    const DWORD dwLength = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    if (dwLength == 0 || dwLength >= MAX_PATH)
        return std::string();
    std::string strPath(szPath, dwLength);
    const size_t nSlash = strPath.find_last_of('\\');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
}

template <class T>
bool Resolve(HMODULE hModule, const char* szName, T& pfn)
{
    pfn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(hModule, szName)));
    return pfn != nullptr;
}
}

CMusicPlayer::CMusicPlayer()
{
    LoadBassLibrary();
}

void CMusicPlayer::LoadBassLibrary()
{
    // Only the program's own folder: a "bass.dll" planted in the current folder or on the path
    // is never loaded, and neither are the libraries it needs from there.
    const std::string strFolder = ProgramFolder();
    if (!strFolder.empty())
        m_hLibrary = LoadLibraryExA((strFolder + "bass.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_hLibrary)
    {
        g_log.Printf("Loading bass library FAILED!\n");
        return;
    }
    // Gathered in a local table, so g_Bass never holds half a library. The &= does not
    // short-circuit: the other names are still looked up after a miss, which also gives the
    // version for the log.
    TBassEntryPoints entry;
    bool bComplete = true;
    bComplete &= Resolve(m_hLibrary, "BASS_Init", entry.pfnInit);
    bComplete &= Resolve(m_hLibrary, "BASS_Free", entry.pfnFree);
    bComplete &= Resolve(m_hLibrary, "BASS_SetConfig", entry.pfnSetConfig);
    bComplete &= Resolve(m_hLibrary, "BASS_GetConfig", entry.pfnGetConfig);
    bComplete &= Resolve(m_hLibrary, "BASS_GetVersion", entry.pfnGetVersion);
    bComplete &= Resolve(m_hLibrary, "BASS_StreamCreateFile", entry.pfnStreamCreateFile);
    bComplete &= Resolve(m_hLibrary, "BASS_StreamFree", entry.pfnStreamFree);
    bComplete &= Resolve(m_hLibrary, "BASS_ChannelPlay", entry.pfnChannelPlay);
    bComplete &= Resolve(m_hLibrary, "BASS_ChannelStop", entry.pfnChannelStop);
    Resolve(m_hLibrary, "BASS_ErrorGetCode", entry.pfnErrorGetCode);
    bComplete &= Resolve(m_hLibrary, "BASS_ChannelIsActive", entry.pfnChannelIsActive);
    bComplete &= Resolve(m_hLibrary, "BASS_ChannelFlags", entry.pfnChannelFlags);
    Resolve(m_hLibrary, "BASS_PluginLoad", entry.pfnPluginLoad);
    bComplete &= Resolve(m_hLibrary, "BASS_ChannelGetPosition", entry.pfnChannelGetPosition);
    bComplete &= Resolve(m_hLibrary, "BASS_ChannelBytes2Seconds", entry.pfnChannelBytes2Seconds);
    bComplete &= Resolve(m_hLibrary, "BASS_ChannelGetLength", entry.pfnChannelGetLength);
    if (!bComplete)
    {
        if (entry.pfnGetVersion)
            g_log.Printf("Can't use bass library %x\n", unsigned(entry.pfnGetVersion()));
        return;
    }
    g_Bass = entry;
    m_bLibraryUsable = true;
    g_log.Printf("Using bass library %x\n", unsigned(g_Bass.pfnGetVersion()));
    // -1 is the default output device. When BASS cannot be initialised the table and the flag are
    // put back, so AddTrack uses the built-in back ends.
    if (!g_Bass.pfnInit(-1, 44100, 0, nullptr, nullptr))
    {
        g_log.Printf("Bass init FAILED with error: %d!\n", g_Bass.ErrorCode());
        m_bLibraryUsable = false;
        g_Bass = TBassEntryPoints();
        return;
    }
    LoadPlugins(strFolder);
}

void CMusicPlayer::LoadPlugins(const std::string& strFolder)
{
    if (!g_Bass.pfnPluginLoad)
    {
        g_log.Printf("Bass: no BASS_PluginLoad function found!\n");
        return;
    }
    static const char* const s_plugins[] = {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"};
    for (const char* szPlugin : s_plugins)
    {
        // By full path from the program's folder, for the same reason as the library itself.
        if (!g_Bass.pfnPluginLoad((strFolder + szPlugin).c_str(), 0))
            g_log.Printf("Bass: FAILED to load %s with error: %d!\n", szPlugin, g_Bass.ErrorCode());
    }
}

CMusicPlayer::~CMusicPlayer()
{
    Stop(false);
    // The tracks go while the BASS functions are still there, as a track may hold a stream handle.
    // Then BASS is shut down, and the table is cleared before FreeLibrary, which would leave its
    // pointers without code behind them.
    for (CMusicTrack* pTrack : m_tracks)
    {
        pTrack->Release();
        delete pTrack;
    }
    m_tracks.clear();
    if (m_bLibraryUsable && g_Bass.pfnFree)
        g_Bass.pfnFree();
    g_Bass = TBassEntryPoints();
    if (m_hLibrary)
        FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
}

// Tries the resource in memory first and the file by name second. False is kept for a resource
// that was found but cannot be used; when BASS cannot create a stream the result is still true
// with no handle set, which sends AddTrack on to a built-in back end.
bool CMusicPlayer::CreateLibraryStream(CMusicTrack* pTrack, const std::string& strName, int iResourceId)
{
    DWORD hStream = 0;
    const TSoundResource resource = FindSoundResource(iResourceId, strName.c_str());
    if (resource.bFoundUnusable)
    {
        g_log.Printf("  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
        return false;
    }
    if (resource.pData)
        hStream = g_Bass.pfnStreamCreateFile(TRUE, resource.pData, 0, resource.dwBytes, 0);
    if (!hStream)
        hStream = g_Bass.pfnStreamCreateFile(FALSE, strName.c_str(), 0, 0, 0);
    if (hStream)
        pTrack->SetStreamHandle(hStream);
    else
        g_log.Printf("BASS_StreamCreateFile FAILED with error: %d!\n", g_Bass.ErrorCode());
    return true;
}

// The track takes each new object before it is opened, so after a failure AddTrack can clean up
// through the track.
bool CMusicPlayer::CreateBuiltInBackEnd(CMusicTrack* pTrack, const std::string& strName, int iResourceId, int iType)
{
    if (iType == MUSIC_TRACK_DIRECTSHOW)
    {
        DirectShowObject* pDirectShow = new DirectShowObject();
        pTrack->SetDirectShowObject(pDirectShow);
        return pDirectShow->Init() && pDirectShow->Open(strName);
    }
    if (iType == MUSIC_TRACK_OGG_STREAM)
    {
        COggStream* pOggStream = new COggStream();
        pTrack->SetOggStream(pOggStream);
        return pOggStream->Init() && pOggStream->Open(iResourceId, strName);
    }
    SoundObject* pSound = new SoundObject();
    pTrack->SetSoundObject(pSound);
    // Only type 0 names a reader; the others make the creation fail.
    return pSound->Create(iResourceId, strName.c_str(), iType, false, false) >= 0;
}

bool CMusicPlayer::AddTrack(const std::string& strName, int iResourceId, int iType, int iMinVolume, int iMaxVolume)
{
    CMusicTrack* pTrack = new CMusicTrack();
    if (m_bLibraryUsable && !CreateLibraryStream(pTrack, strName, iResourceId))
    {
        delete pTrack;
        return false;
    }
    if (!pTrack->GetStreamHandle() && !CreateBuiltInBackEnd(pTrack, strName, iResourceId, iType))
    {
        pTrack->Release();
        delete pTrack;
        return false;
    }
    pTrack->SetVolumeRange(iMinVolume, iMaxVolume);
    pTrack->SetVolume(0);
    // From here the player owns the track, and its destructor deletes it.
    m_tracks.push_back(pTrack);
    return true;
}

bool CMusicPlayer::AddTrack(const std::string& strName, int iType, int iMinVolume, int iMaxVolume)
{
    return AddTrack(strName, 0, iType, iMinVolume, iMaxVolume);
}

bool CMusicPlayer::LoadPlaylist(const std::string& strPath, int iMinVolume, int iMaxVolume)
{
    CPlaylist playlist;
    if (!playlist.Load(strPath))
        return false;
    for (int i = 0; i < playlist.GetCount(); ++i)
    {
        const std::string strEntry = playlist.GetEntry(i);
        // Compares the last three characters exactly: "a.ogg" gets the Ogg reader, "a.OGG" gets
        // DirectShow. The type matters only when BASS opens no stream. An entry that can't be
        // added is skipped and the load still succeeds.
        const bool bOgg = strEntry.size() >= 3 && strEntry.compare(strEntry.size() - 3, 3, "ogg") == 0;
        AddTrack(strEntry, 0, bOgg ? MUSIC_TRACK_OGG_STREAM : MUSIC_TRACK_DIRECTSHOW, iMinVolume, iMaxVolume);
    }
    return true;
}

// A command of priority 1 starts a new plan: it throws out the plain commands at the front of the
// queue. With fade out, stop and next waiting, an urgent CMD_IDLE leaves just itself. An earlier
// priority command at the front stops the clearing, so what follows it is kept.
void CMusicPlayer::PushCommand(int iCode, int iPriority)
{
    m_queue.commands.push_back({iCode, iPriority});
    if (iPriority != 1)
        return;
    while (!m_queue.commands.empty() && m_queue.commands.front().nPriority == 0)
        m_queue.commands.erase(m_queue.commands.begin());
    m_queue.bPriorityPending = true;
}

int CMusicPlayer::PopCommand()
{
    if (m_queue.commands.empty())
        return 0;
    const int iCode = m_queue.commands.front().nCode;
    m_queue.commands.erase(m_queue.commands.begin());
    m_queue.bPriorityPending = !m_queue.commands.empty() && m_queue.commands.front().nPriority == 1;
    return iCode;
}

void CMusicPlayer::Play(bool bLoop, bool bFade)
{
    if (!m_tracks.empty())
    {
        if (m_iCurrentTrack == -1)
            m_iCurrentTrack = 0;
        m_bLoop = bLoop;
        m_bFade = bFade;
        // CMD_IDLE with priority drops the old plan and breaks a running wait or fade, since
        // ProcessCommands takes it whatever the state.
        PushCommand(CMD_IDLE, 1);
        // m_nState is still the old state here, as nothing pushed runs before ProcessCommands. In
        // a wait, a track may still be sounding and has to be ended first.
        if (m_nState == CMD_WAIT_END || m_nState == CMD_WAIT_NEAR_END)
        {
            if (bFade)
            {
                PushCommand(CMD_FADE_OUT, 0);
                PushCommand(CMD_SET_FLOOR_VOLUME, 0);
            }
            PushCommand(CMD_STOP, 0);
        }
        PushCommand(CMD_SET_FLOOR_VOLUME, 0);
        PushCommand(bLoop ? CMD_PLAY_LOOPED : CMD_PLAY, 0);
        if (bFade)
        {
            PushCommand(CMD_FADE_IN, 0);
            PushCommand(CMD_SET_VOLUME, 0);
            // A track that does not loop is followed by the next one through CMD_NEXT at the end
            // of the plan; a looping track gets no such tail and plays on until a new command
            // comes.
            PushCommand(CMD_WAIT_NEAR_END, 0);
            if (!bLoop)
                for (int iCode : {CMD_FADE_OUT, CMD_SET_FLOOR_VOLUME, CMD_STOP, CMD_NEXT})
                    PushCommand(iCode, 0);
        }
        else
        {
            PushCommand(CMD_SET_VOLUME, 0);
            if (!bLoop)
                for (int iCode : {CMD_WAIT_END, CMD_STOP, CMD_NEXT})
                    PushCommand(iCode, 0);
        }
    }
    ProcessCommands();
}

void CMusicPlayer::Stop(bool bFade)
{
    if (m_nState != CMD_WAIT_END && m_nState != CMD_WAIT_NEAR_END)
        return;
    // Dropping the old plan also drops its CMD_NEXT, so a stop does not move on to the next track.
    PushCommand(CMD_IDLE, 1);
    if (bFade)
    {
        PushCommand(CMD_FADE_OUT, 0);
        PushCommand(CMD_SET_FLOOR_VOLUME, 0);
    }
    PushCommand(CMD_STOP, 0);
    ProcessCommands();
}

void CMusicPlayer::NextTrack(bool bLoop, bool bFade)
{
    if (!m_tracks.empty())
    {
        if (m_iCurrentTrack == -1)
            m_iCurrentTrack = 0;
        m_bLoop = bLoop;
        m_bFade = bFade;
        PushCommand(CMD_IDLE, 1);
        if (m_tracks[size_t(m_iCurrentTrack)]->IsPlaying())
        {
            if (m_nState == CMD_WAIT_END || m_nState == CMD_WAIT_NEAR_END)
                Stop(bFade);
            else
            {
                // Stop acts only in the waits: a looped track (the player idle) or one fading in
                // would play on, unowned, under the next one.
                if (bFade)
                {
                    PushCommand(CMD_FADE_OUT, 0);
                    PushCommand(CMD_SET_FLOOR_VOLUME, 0);
                }
                PushCommand(CMD_STOP, 0);
            }
        }
        PushCommand(CMD_NEXT, 0);
    }
    ProcessCommands();
}

void CMusicPlayer::StopImmediately()
{
    if (m_nState == CMD_WAIT_END || m_nState == CMD_WAIT_NEAR_END)
    {
        PushCommand(CMD_IDLE, 1);
        PushCommand(CMD_STOP, 0);
        ProcessCommands();
    }
    m_fadeInTimer.SetTime(0.0f);
}

CMusicTrack* CMusicPlayer::PlayingTrack()
{
    if (m_iPlayingTrack < 0 || size_t(m_iPlayingTrack) >= m_tracks.size())
        return nullptr;
    return m_tracks[size_t(m_iPlayingTrack)];
}

void CMusicPlayer::SetPlayingVolume(unsigned uPercent)
{
    if (CMusicTrack* pTrack = PlayingTrack())
        pTrack->SetVolume(int(uPercent));
}

// Instant commands put m_nState back to CMD_IDLE, which lets ProcessCommands take the next one in
// the same call. Fades and waits leave their own code there, and that holds the queue. An unknown
// code counts as instant, so it cannot block the queue.
void CMusicPlayer::RunCommand(int iCode)
{
    m_nState = iCode;
    switch (iCode)
    {
    case CMD_STOP:
        if (CMusicTrack* pTrack = PlayingTrack())
            pTrack->Stop();
        m_iPlayingTrack = -1;
        m_nState = CMD_IDLE;
        break;
    case CMD_PLAY:
    case CMD_PLAY_LOOPED:
        m_iPlayingTrack = m_iCurrentTrack;
        if (CMusicTrack* pTrack = PlayingTrack())
            pTrack->Play(iCode == CMD_PLAY_LOOPED);
        m_nState = CMD_IDLE;
        break;
    case CMD_SET_FLOOR_VOLUME:
        SetPlayingVolume(m_uFloorVolume);
        m_nState = CMD_IDLE;
        break;
    case CMD_SET_VOLUME:
        SetPlayingVolume(m_uVolume);
        m_nState = CMD_IDLE;
        break;
    case CMD_FADE_OUT:
        m_fadeOutTimer.SetTime(0.0f);
        break;
    case CMD_FADE_IN:
        m_fadeInTimer.SetTime(0.0f);
        break;
    case CMD_NEXT:
        m_nState = CMD_IDLE;
        // The index wraps: with 3 tracks, 2 is followed by (2 + 1) % 3 = 0.
        if (!m_tracks.empty())
            m_iCurrentTrack = (m_iCurrentTrack + 1) % int(m_tracks.size());
        // Commands still queued decide what comes next; with none left, the next track starts with
        // the last options. Play calls ProcessCommands from inside the running one, whose loop
        // then goes on from whatever state that left.
        if (!HasCommands())
            Play(m_bLoop, m_bFade);
        break;
    case CMD_IDLE:
    case CMD_WAIT_END:
    case CMD_WAIT_NEAR_END:
        break;
    default:
        m_nState = CMD_IDLE;
        break;
    }
}

void CMusicPlayer::ProcessCommands()
{
    if (m_iCurrentTrack == -1)
        return;
    for (;;)
    {
        int iCode;
        if (m_queue.bPriorityPending)
            iCode = PopCommand();
        else if (m_nState != CMD_IDLE)
        {
            // A finished wait only sets the state here; the command behind it runs on the next
            // call.
            if (m_nState == CMD_WAIT_END)
            {
                CMusicTrack* pTrack = PlayingTrack();
                if (!pTrack || !pTrack->IsPlaying())
                    m_nState = CMD_IDLE;
            }
            break;
        }
        else if (!HasCommands())
            break;
        else
            iCode = PopCommand();
        RunCommand(iCode);
    }
    AfterCommands();
}

// Linear between the two volumes: floor 20, volume 80 and a fraction of 0.25 give 15 + 20 = 35.
void CMusicPlayer::ApplyFade(float fFraction)
{
    const float fVolume = (1.0f - fFraction) * float(m_uFloorVolume) + fFraction * float(m_uVolume);
    SetPlayingVolume(unsigned(int(fVolume)));
}

void CMusicPlayer::AfterCommands()
{
    CMusicTrack* pTrack = PlayingTrack();
    if (m_nState == CMD_WAIT_NEAR_END)
    {
        // With a track of 180 s and a fade-out of 5 s, the wait ends once the position passes 175
        // s, so that the fade finishes about when the track does. A track that has stopped ends it
        // too.
        if (!pTrack || !pTrack->IsPlaying() || pTrack->GetPosition() > pTrack->GetDuration() - m_fFadeOutTime)
            m_nState = CMD_IDLE;
    }
    else if (m_nState == CMD_FADE_IN && pTrack)
    {
        const float fTime = float(m_fadeInTimer.GetTime());
        // A fade of no length ends at once rather than dividing by it.
        if (m_fFadeInTime > fTime && m_fFadeInTime > 0.0f)
            ApplyFade(fTime / m_fFadeInTime);
        else
            m_nState = CMD_IDLE;
    }
    else if (m_nState == CMD_FADE_OUT && pTrack)
    {
        const float fTime = float(m_fadeOutTimer.GetTime());
        if (m_fFadeOutTime > fTime && m_fFadeOutTime > 0.0f)
            ApplyFade(1.0f - fTime / m_fFadeOutTime);
        else
            m_nState = CMD_IDLE;
    }
}

void CMusicPlayer::SetVolume(int iPercent)
{
    // Percent of the track's range: a damaged setting must not wrap to a huge unsigned volume.
    m_uVolume = unsigned(std::min(std::max(iPercent, 0), 100));
    // Takes effect at once; a fade under way computes its next step from the new value.
    SetPlayingVolume(m_uVolume);
}

void CMusicPlayer::SetCurrentTrack(int iIndex)
{
    if (iIndex < 0 || iIndex >= int(m_tracks.size()))
    {
        g_log.Printf("CMusicPlayer::SetCurrentTrack: index %d out of range (%d tracks)\n", iIndex,
                     int(m_tracks.size()));
        return;
    }
    // Only picks the track for the next start; one already playing goes on, since volume and stop
    // go by m_iPlayingTrack.
    m_iCurrentTrack = iIndex;
}

CMusicTrack* CMusicPlayer::GetTrack(unsigned uIndex)
{
    return uIndex < m_tracks.size() ? m_tracks[uIndex] : nullptr;
}

void CMusicPlayer::ToggleMute()
{
    for (CMusicTrack* pTrack : m_tracks)
        pTrack->ToggleMute();
}
