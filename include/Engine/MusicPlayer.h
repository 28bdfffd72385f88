// CMusicPlayer: the owner of the background music. It holds the music tracks, loads the optional
// outside library "bass.dll" from the program's own folder, adds tracks from compiled-in
// resources, files or a playlist, and sequences playback through a small command queue: play once
// or looped, with or without fades, wait for the end or for the moment shortly before it, then go
// on to the next track with wrap-around. Waits and fades advance only in ProcessCommands, which
// the shell calls every frame. Main thread only; the player takes no lock.
#pragma once

#include "Engine/Timer.h"

#include <windows.h>

#include <string>
#include <vector>

class CMusicTrack;

enum
{
    MUSIC_TRACK_WAVE = 0,
    MUSIC_TRACK_OGG_STREAM = 1,
    MUSIC_TRACK_DIRECTSHOW = 2
};

class CMusicPlayer
{
public:
    enum
    {
        CMD_STOP = 0,
        CMD_PLAY = 1,
        CMD_PLAY_LOOPED = 2,
        CMD_SET_FLOOR_VOLUME = 4,
        CMD_SET_VOLUME = 5,
        CMD_FADE_OUT = 6,
        CMD_FADE_IN = 7,
        CMD_NEXT = 8,
        CMD_WAIT_END = 9,
        CMD_WAIT_NEAR_END = 10,
        CMD_IDLE = 11
    };

    struct TCommand
    {
        int nCode;
        int nPriority;   // 0 normal, 1 priority
    };
    struct TCommandQueue
    {
        std::vector<TCommand> commands;
        bool bPriorityPending = false;
    };

    CMusicPlayer();
    ~CMusicPlayer();
    CMusicPlayer(const CMusicPlayer&) = delete;
    CMusicPlayer& operator=(const CMusicPlayer&) = delete;

    // iResourceId 0 looks the music up by name (resource, then file). Volumes are the back end's
    // percent that 0 and 100 percent of the track map to.
    bool AddTrack(const std::string& strName, int iResourceId, int iType, int iMinVolume, int iMaxVolume);
    bool AddTrack(const std::string& strName, int iType, int iMinVolume, int iMaxVolume);
    bool LoadPlaylist(const std::string& strPath, int iMinVolume, int iMaxVolume);

    void Play(bool bLoop, bool bFade);
    void Stop(bool bFade);
    void NextTrack(bool bLoop, bool bFade);
    void StopImmediately();
    void ProcessCommands();

    // Held to 0..100.
    void SetVolume(int iPercent);
    int GetVolume() const { return int(m_uVolume); }
    // Seconds; 0 or less makes that fade end at once.
    void SetFadeInTime(float fSeconds) { m_fFadeInTime = fSeconds; }
    void SetFadeOutTime(float fSeconds) { m_fFadeOutTime = fSeconds; }
    // An index not below the track count is logged and ignored.
    void SetCurrentTrack(int iIndex);
    int GetCurrentTrack() const { return m_iCurrentTrack; }
    int GetPlayingTrack() const { return m_iPlayingTrack; }
    CMusicTrack* GetTrack(unsigned uIndex);
    int GetTrackCount() const { return int(m_tracks.size()); }
    void ToggleMute();
    int GetState() const { return m_nState; }
    bool IsLibraryUsable() const { return m_bLibraryUsable; }

    void PushCommand(int iCode, int iPriority);
    int PopCommand();
    bool HasCommands() const { return !m_queue.commands.empty(); }
    bool IsPriorityPending() const { return m_queue.bPriorityPending; }

private:
    void LoadBassLibrary();
    void LoadPlugins(const std::string& strFolder);
    // The library's stream for a resource (from memory) or a file; false only for a resource that
    // could not be locked.
    bool CreateLibraryStream(CMusicTrack* pTrack, const std::string& strName, int iResourceId);
    bool CreateBuiltInBackEnd(CMusicTrack* pTrack, const std::string& strName, int iResourceId, int iType);
    void RunCommand(int iCode);
    void AfterCommands();
    CMusicTrack* PlayingTrack();
    void SetPlayingVolume(unsigned uPercent);
    // (1 - f) * floor + f * volume, truncated toward zero.
    void ApplyFade(float fFraction);

    HMODULE m_hLibrary = nullptr;
    bool m_bLibraryUsable = false;
    TCommandQueue m_queue;
    int m_nState = 0;
    std::vector<CMusicTrack*> m_tracks;
    int m_iCurrentTrack = -1;
    int m_iPlayingTrack = -1;
    bool m_bLoop = false;
    bool m_bFade = false;
    CAdjustableLocalTimer m_fadeInTimer;
    CAdjustableLocalTimer m_fadeOutTimer;
    float m_fFadeInTime = 1.0f;
    float m_fFadeOutTime = 2.0f;
    unsigned m_uVolume = 100;
    unsigned m_uFloorVolume = 0;
};
