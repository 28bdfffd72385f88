// The debug overlay: engine code queues coloured world-space lines and solid triangles and
// screen text into it, and Render draws all of it over the frame in one state bracket; Clear
// empties the queues. The node debug axes are its client. A process-wide singleton created on
// first use (Instance) and deleted at exit; the frame loop calls neither Render nor Clear, so
// whoever shows the overlay does. Main thread only; pointers passed in are read, never kept.
#pragma once

#include "Engine/CachedText.h"
#include "Engine/SimpleMesh.h"
#include "Engine/Singleton.h"

#include <d3d9.h>
#include <d3dx9math.h>

class CDeviceManager;

class CDebugInfo : public singleton<CDebugInfo>
{
public:
    static CDebugInfo* Instance() { return GetInstance(); }

    // Loads "SmallFont.fnt", else "NewFont.fnt" (loose files); with neither the text calls still
    // work and draw nothing.
    CDebugInfo();
    CDebugInfo(const CDebugInfo&) = delete;
    CDebugInfo& operator=(const CDebugInfo&) = delete;

    void AddLine(const D3DXVECTOR3* pFrom, const D3DXVECTOR3* pTo, const D3DXCOLOR* pColour);
    void AddTriangle(const D3DXVECTOR3* pA, const D3DXVECTOR3* pB, const D3DXVECTOR3* pC, const D3DXCOLOR* pColour);
    // A solid arrow of six triangles whose head reaches one unit beyond pTo; widths in world units.
    void AddArrow(const D3DXVECTOR3* pFrom, const D3DXVECTOR3* pTo, const D3DXCOLOR* pColour);

    // Queues text at a pixel position (bImmediate: draws it now and queues nothing); the text's
    // width in pixels.
    int DrawText(unsigned x, unsigned y, const char* szText, const D3DXCOLOR* pColour, bool bImmediate = false);
    // Places the text at x - width x alignX, y - line height x alignY.
    void DrawTextAligned(unsigned x, unsigned y, float alignX, float alignY, const char* szText,
                         const D3DXCOLOR* pColour, bool bImmediate = false);
    int GetTextWidth(const char* szText) const;
    int GetLineHeight() const { return m_font.GetLineHeight(); }

    // The console's left edge, top and line height in pixels; its next line goes to the top.
    void SetConsoleArea(int x, int y, int iLineHeight)
    {
        m_iConsoleX = x;
        m_iConsoleTop = y;
        m_iConsoleLineHeight = iLineHeight;
        m_iConsoleY = y;
    }
    int GetConsoleX() const { return m_iConsoleX; }
    int GetConsoleTop() const { return m_iConsoleTop; }
    int GetConsoleY() const { return m_iConsoleY; }
    int GetConsoleLineHeight() const { return m_iConsoleLineHeight; }

    // Draws the lines, then the triangles, then the queued text. The queues stay until Clear.
    void Render();
    void Clear();

    const SimpleMesh<DebugVertex, D3DPT_LINELIST>& GetLines() const { return m_lines; }
    const SimpleMesh<DebugVertex, D3DPT_TRIANGLELIST>& GetTriangles() const { return m_triangles; }
    const CachedText& GetText() const { return m_text; }

private:
    void SetLineStates();
    void SetTriangleStates();

    CDeviceManager* m_pDeviceManager;
    SimpleMesh<DebugVertex, D3DPT_LINELIST> m_lines;
    SimpleMesh<DebugVertex, D3DPT_TRIANGLELIST> m_triangles;
    BitmapFont m_font;
    CachedText m_text;
    CachedText m_immediateText;
    int m_iConsoleX = 600;
    int m_iConsoleTop = 0;
    int m_iConsoleY = 0;
    int m_iConsoleLineHeight = 10;
};
