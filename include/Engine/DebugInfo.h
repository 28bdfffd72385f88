// The debug overlay: engine code queues coloured world-space lines, solid triangles, wire shapes,
// screen-space lines, value graphs, screen text, console lines and world-anchored labels into it,
// and Render draws all of it over the frame in one state bracket; Clear empties the queues. A
// process-wide singleton created on first use (Instance) and deleted at exit. The shell draws and
// clears it after the scene, and only when something is queued (IsEmpty), so an overlay nobody
// feeds costs no device call. Main thread only; pointers passed in are read, never kept.
#pragma once

#include "Engine/CachedText.h"
#include "Engine/SimpleMesh.h"
#include "Engine/Singleton.h"
#include "Engine/Timer.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <list>
#include <map>
#include <string>
#include <vector>

class CDeviceManager;
class TuningControl;

class CDebugInfo : public singleton<CDebugInfo>
{
public:
    struct Label
    {
        D3DXVECTOR3 position;
        std::string text;
        D3DXCOLOR colour;
        float scale;
    };
    struct TimedMessage
    {
        float fSecondsLeft;
        std::string text;
    };
    // A graph keeps this many newest values; no graph is drawn wider.
    static constexpr size_t MaxGraphValues = 4096;

    static CDebugInfo* Instance() { return GetInstance(); }

    // Loads "SmallFont.fnt", else "NewFont.fnt" (loose files); with neither the text calls still
    // work and draw nothing.
    CDebugInfo();
    CDebugInfo(const CDebugInfo&) = delete;
    CDebugInfo& operator=(const CDebugInfo&) = delete;

    // The console's left edge, top and line height; the next console line goes to the top. Bound
    // to the tuning values "Debug.Console.x", ".y" and ".LineHeight" by BindConsoleArea.
    void SetConsoleArea(int x, int y, int lineHeight);
    // Binds the console area to the tuning values of the shell's set (the handler runs at once
    // with their current values, converted to integers).
    void BindConsoleArea(TuningControl& tuning);

    void AddLine(const D3DXVECTOR3* pFrom, const D3DXVECTOR3* pTo, const D3DXCOLOR* pColour);
    // Pixel positions, drawn pre-transformed after the world lines.
    void AddScreenLine(const D3DXVECTOR2* pFrom, const D3DXVECTOR2* pTo, const D3DXCOLOR* pColour);
    void AddTriangle(const D3DXVECTOR3* pA, const D3DXVECTOR3* pB, const D3DXVECTOR3* pC, const D3DXCOLOR* pColour);
    // A solid arrow of six triangles whose head reaches one unit beyond pTo; widths in world units.
    void AddArrow(const D3DXVECTOR3* pFrom, const D3DXVECTOR3* pTo, const D3DXCOLOR* pColour);
    // A wire octahedron: the square at +-2.5 on x and y, and lines to +-3.75 on z.
    void AddPointMarker(const D3DXVECTOR3* pPoint, const D3DXCOLOR* pColour);
    // The 12 edges of the axis-aligned box of these full sizes around the centre.
    void AddBox(const D3DXVECTOR3* pCentre, float sizeX, float sizeY, float sizeZ, const D3DXCOLOR* pColour);
    // The box's corner offsets turned by the matrix as directions (no translation), then moved
    // to the centre.
    void AddOrientedBox(const D3DXVECTOR3* pCentre, const D3DXVECTOR3* pSize, const D3DXMATRIX* pOrientation,
                        const D3DXCOLOR* pColour);
    // Corners 0-3 at +z: (-x,-y) (-x,+y) (+x,+y) (+x,-y); 4-7 the same at -z. Edges 0-1, 1-2,
    // 2-3, 3-0, 4-5, 5-6, 6-7, 7-4, 4-0, 5-1, 6-2, 7-3.
    void AddBoxCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR* pColour);
    // A grid in the plane z = centre.z; nothing with fewer than one cell either way.
    void AddGrid(float width, float depth, const D3DXVECTOR3* pCentre, int cellsX, int cellsY, const D3DXCOLOR* pColour);
    // A 40-segment circle of the radius perpendicular to the normal.
    void AddCircle(float radius, const D3DXVECTOR3* pCentre, const D3DXVECTOR3* pNormal, const D3DXCOLOR* pColour);
    // Circles about x, y and z, in that order.
    void AddSphere(float radius, const D3DXVECTOR3* pCentre, const D3DXCOLOR* pColour);
    // A 20-segment ring round base and 21 lines to the apex at base + direction x length.
    void AddCone(const D3DXVECTOR3* pBase, const D3DXVECTOR3* pDirection, float length, float radius,
                 const D3DXCOLOR* pColour);
    // 80 segments of both rings (the top one at axis x height) and their joining lines; spokes
    // from the base point to the top or the base ring when asked.
    void AddCylinder(const D3DXVECTOR3* pBase, const D3DXVECTOR3* pAxis, float height, float radius, bool bSpokesToTop,
                     bool bSpokesToBase, const D3DXCOLOR* pColour, float startAngle);

    // Queues text at a pixel position (bImmediate: draws it now and queues nothing); the text's
    // width in pixels.
    int DrawText(unsigned x, unsigned y, const char* szText, const D3DXCOLOR* pColour, bool bImmediate = false);
    // Places the text at x - width x alignX, y - line height x alignY.
    void DrawTextAligned(unsigned x, unsigned y, float alignX, float alignY, const char* szText,
                         const D3DXCOLOR* pColour, bool bImmediate = false);
    int GetTextWidth(const char* szText) const;
    int GetLineHeight() const { return m_font.GetLineHeight(); }
    // A label at a world position; "\n" starts a line one console line height lower.
    void AddLabel(const D3DXVECTOR3* pPosition, const char* szText, const D3DXCOLOR* pColour, float scale);
    // White text at the console's next line; widens the console to the text.
    void AddConsoleLine(const char* szText);
    // A console line for that many seconds of the overlay's clock (printf rules, cut at 2046
    // characters).
    void AddTimedMessage(float seconds, const char* szFormat, ...) __attribute__((format(printf, 3, 4)));
    // Kept for whoever reads them; nothing draws them.
    void Printf(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
    bool HasPrintfLines() const { return !m_printfLines.empty(); }
    const std::list<std::string>& GetPrintfLines() const { return m_printfLines; }

    // Appends to the named graph (made when new), dropping its oldest value past MaxGraphValues.
    void AddGraphValue(float value, const std::string& strName);
    // Queues the name, one bar a column from the middle line (newest at the right) and the frame.
    void DrawGraph(int x, int y, int width, int height, const std::string& strName, float scale,
                   const D3DXCOLOR* pValueColour, const D3DXCOLOR* pFrameColour);

    // Nothing queued that Render would draw or age.
    bool IsEmpty() const;
    // World lines, screen lines, triangles, the timed messages (as console lines) and labels,
    // the console background, then the queued text. The queues stay until Clear.
    void Render();
    // Empties the meshes, the text, labels and printf lines and moves the console back to its
    // top; graphs, timed messages and the console width stay.
    void Clear();

    const SimpleMesh<DebugVertex, D3DPT_LINELIST>& GetLines() const { return m_lines; }
    const SimpleMesh<DebugScreenVertex, D3DPT_LINELIST>& GetScreenLines() const { return m_screenLines; }
    const SimpleMesh<DebugVertex, D3DPT_TRIANGLELIST>& GetTriangles() const { return m_triangles; }
    const CachedText& GetText() const { return m_text; }
    const std::vector<Label>& GetLabels() const { return m_labels; }
    const std::vector<TimedMessage>& GetTimedMessages() const { return m_timedMessages; }
    const std::vector<float>* GetGraph(const std::string& strName) const;
    int GetConsoleX() const { return m_consoleX; }
    int GetConsoleY() const { return m_consoleY; }
    int GetConsoleWidth() const { return m_consoleWidth; }
    int GetConsoleLineHeight() const { return m_consoleLineHeight; }
    int GetConsoleCurrentY() const { return m_consoleCurrentY; }

private:
    void SetLineStates();
    void SetTriangleStates();
    void UpdateTimedMessages();
    void DrawLabels();
    void DrawConsoleBackground();

    CDeviceManager* m_pDeviceManager;
    IDirect3DDevice9* m_pDevice = nullptr;
    SimpleMesh<DebugVertex, D3DPT_LINELIST> m_lines;
    SimpleMesh<DebugScreenVertex, D3DPT_LINELIST> m_screenLines;
    SimpleMesh<DebugVertex, D3DPT_TRIANGLELIST> m_triangles;
    BitmapFont m_font;
    CachedText m_text;
    CachedText m_immediateText;
    CachedText m_labelText;
    std::vector<Label> m_labels;
    std::map<std::string, std::vector<float>> m_graphs;
    int m_consoleX = 0;
    int m_consoleY = 0;
    int m_consoleWidth = 0;
    int m_consoleLineHeight = 0;
    int m_consoleCurrentY = 0;
    std::list<std::string> m_printfLines;
    std::vector<TimedMessage> m_timedMessages;
    CLocalTimer m_timer;
};
