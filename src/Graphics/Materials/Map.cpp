/*
 * Fills a texture map from a scene pack and supplies the current texture and texture matrix for
 * drawing. Loading takes the listed images in turn, asks the cache first where that is permitted,
 * and otherwise builds the texture through the Load overload of the map kind. At draw time one
 * clock picks the flip-book frame and a second one drives rotation and scrolling. Loading,
 * replacing textures and rewriting the matrix raise m_bChanged, which IsChanged hands out once and
 * clears.
 */
#include "Engine/Map.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"
#include "Engine/TextureCache.h"
#include "Engine/TextureUtils.h"

#include "Scene.pb.h"

#include <cmath>
#include <cstdlib>

namespace
{
Map::CTextureSizeModifier* s_pSizeModifier = nullptr;

// Pack sizes are signed; a negative one asks for the file's own size like 0.
UINT PackSize(const std::string& strName, int iSize)
{
    if (iSize >= 0)
        return UINT(iSize);
    g_log.Printf("Texture %s: negative size %d in the pack, the file's own size is used\n", strName.c_str(), iSize);
    return 0;
}

// Whole octaves between the pack's size and the requested one: the top mip levels a compressed
// file can drop instead of being resampled: the whole part of log2 of the whole-number quotient,
// counted in integers so that no rounding of a logarithm can move an exact power of two.
int SkipLevels(UINT uPackWidth, UINT uWidth)
{
    // Width 0 stands for the file's own size, so nothing is dropped, and the division below needs
    // a divisor other than 0. Examples: 1024 asked down to 256 gives quotient 4 and two levels;
    // 1000 down to 300 gives 3 and one level; a request above the pack's width gives 0 and no
    // level.
    if (uWidth == 0 || uPackWidth == 0)
        return 0;
    int iLevels = 0;
    for (UINT q = uPackWidth / uWidth; q > 1; q >>= 1)
        ++iLevels;
    return iLevels;
}

// Cube and volume textures give null, as does a null pointer, so the cast is made after the
// resource type has been confirmed.
IDirect3DTexture9* AsTexture(IDirect3DBaseTexture9* pTexture)
{
    return pTexture && pTexture->GetType() == D3DRTYPE_TEXTURE ? static_cast<IDirect3DTexture9*>(pTexture) : nullptr;
}

float PseudoRandomPhase()
{
    return float(rand()) / 32767.0f * 1000.0f;
}

// The flip-book position as the unsigned 32-bit number its truncation gives, modulo 2^32 where it
// does not fit (a clock that ran for months, a huge frame rate), so no conversion leaves its
// range; NaN and the infinities give 0.
unsigned FramePosition(double dPosition)
{
    // Truncation is toward zero and a negative result wraps: -1.5 becomes -1 and then 4294967295.
    // The bounds are strict, so the cast to int stays inside its range.
    if (dPosition > -2147483648.0 && dPosition < 2147483648.0)
        return unsigned(int(dPosition));
    if (!std::isfinite(dPosition))
        return 0;
    const double dTwoTo32 = 4294967296.0;
    // fmod keeps the sign of its first operand, hence the correction below: -4294967297 leaves -1,
    // which becomes 4294967295, the same number the short path gives for -1.
    double dWhole = std::fmod(std::trunc(dPosition), dTwoTo32);
    if (dWhole < 0.0)
        dWhole += dTwoTo32;
    return unsigned(dWhole);
}

// Long runs: the clock's double time times a speed is reduced before it becomes a float, so a
// wallpaper that has run for a week still moves in steps of its frame time. An angle by whole
// turns; a scroll beyond +-1024 by whole multiples of 2, which shows the same picture under
// wrap and under mirror addressing.
double ReduceAngle(double dAngle)
{
    const double dTurn = 2.0 * D3DX_PI;
    return dAngle > dTurn || dAngle < -dTurn ? std::fmod(dAngle, dTurn) : dAngle;
}

double ReduceScroll(double dScroll)
{
    // The sign survives the reduction: 1025.5 becomes 1.5 and -1025.5 becomes -1.5.
    return std::fabs(dScroll) > 1024.0 ? std::fmod(dScroll, 2.0) : dScroll;
}
} // namespace

TransformAnimation::TransformAnimation() : fValues{0.0f, 0.0f, 0.0f, 0.0f}, fLast(0.0f)
{
    for (int i = 0; i < 3; ++i)
    {
        fPhasesA[i] = PseudoRandomPhase();
        fPhasesB[i] = PseudoRandomPhase();
    }
}

Map::Map()
{
    D3DXMatrixIdentity(&m_transformMatrix);
}

// One modifier serves the maps of the whole program. The pointer is kept as given, so the object
// has to live as long as maps are loaded; null switches the adjustment off.
void Map::SetTextureSizeModifier(CTextureSizeModifier* pModifier)
{
    s_pSizeModifier = pModifier;
}

Map::CTextureSizeModifier* Map::GetTextureSizeModifier()
{
    return s_pSizeModifier;
}

// The prefix goes into the map's name and the cache key, but not into the file name that is looked
// up. Name, address modes and coordinate set are in place even when the missing cache ends the
// load early.
void Map::Load(const ScenePack::TextureMap& map, const TPackImageTable& images, CTextureCache* pCache,
               const std::string& strPrefix)
{
    m_bChanged = true;
    m_strName = map.texture_size() > 0 ? strPrefix + map.texture(0) : std::string("Unloaded");
    m_wAddressModes = static_cast<WORD>(map.addressmodes());
    // Two bits per axis hold 0 to 3, and adding 1 gives the Direct3D address modes 1 (wrap) to 4
    // (border). For 0x18 the U bits are 2, giving 3 (clamp), and the V bits are 1, giving 2
    // (mirror).
    m_dwAddressU = ((m_wAddressModes >> 2) & 3u) + 1u;
    m_dwAddressV = ((m_wAddressModes >> 4) & 3u) + 1u;
    if (map.texcoordchannel() < 0)
        g_log.Printf("Map %s: texture-coordinate set %d is negative, 0 is used\n", m_strName.c_str(),
                     map.texcoordchannel());
    m_uTexCoordIndex = map.texcoordchannel() < 0 ? 0u : unsigned(map.texcoordchannel());
    if (map.texture_size() > 0 && !pCache)
    {
        g_log.Printf("Map %s: no texture cache to load into, the map gets no texture\n", m_strName.c_str());
        return;
    }
    for (int i = 0; i < map.texture_size(); ++i)
        if (!LoadOneImage(map, images, *pCache, strPrefix, i))
            break;
}

// Returns false when the remaining images are to be left out, which happens after the first one if
// UseCachedCubeTexture accepts its name.
bool Map::LoadOneImage(const ScenePack::TextureMap& map, const TPackImageTable& images, CTextureCache& cache,
                    const std::string& strPrefix, int iIndex)
{
    const std::string& strFile = map.texture(iIndex);
    const std::string strFull = strPrefix + strFile;
    UINT uWidth = PackSize(strFile, map.width());
    UINT uHeight = PackSize(strFile, map.height());
    if (s_pSizeModifier)
        s_pSizeModifier->ModifyTextureSize(strFile, &uWidth, &uHeight);
    // The map id is part of the key, so one file used by two kinds of map, with different pixel
    // formats, gets separate entries.
    IDirect3DBaseTexture9* pTexture = IsCachedImage(iIndex) ? cache.Find(strFull, GetMapId()) : nullptr;
    // Overwritten for each image, so after a load it tells about the last one handled. It becomes
    // true before creation is tried and stays so if creation fails.
    m_bLoadedFromData = pTexture == nullptr;
    if (!pTexture)
        pTexture = cache.Add(strFull, GetMapId(), CreateFromImage(map, images, iIndex, uWidth, uHeight));
    // An image without a texture leaves no gap: if the second of four fails, the third lands at
    // index 1 and the flip-book has three frames.
    if (pTexture)
        m_textures.push_back(pTexture);
    return !(iIndex == 0 && UseCachedCubeTexture(strFull));
}

IDirect3DBaseTexture9* Map::CreateFromImage(const ScenePack::TextureMap& map, const TPackImageTable& images,
                                            int iIndex, UINT uWidth, UINT uHeight)
{
    TextureLoadParams params;
    params.uWidth = uWidth;
    params.uHeight = uHeight;
    params.strName = map.texture(iIndex);
    params.iCount = map.texture_size();
    params.iIndex = iIndex;
    // Compares the pack's width with the one left after the size modifier: a pack width of 1024
    // reduced to 512 skips one level.
    params.iSkipLevels = SkipLevels(PackSize(params.strName, map.width()), uWidth);

    // Declared out here because pData may point into it until the final Load call has returned.
    // Bytes from the pack's table are used in place, without a copy.
    std::string strFileBytes;
    const void* pData = nullptr;
    size_t nSize = 0;
    auto image = images.find(params.strName);
    if (image != images.end() && image->second)
    {
        pData = image->second->data().data();
        nSize = image->second->data().size();
    }
    else if (Storage::ReadWholeFile(Storage::CMainStorage::GetInstance(), params.strName, strFileBytes))
    {
        pData = strFileBytes.data();
        nSize = strFileBytes.size();
    }
    else
    {
        g_log.Printf("FAILED to find and load texture: %s\n", params.strName.c_str());
        return nullptr;
    }
    if (nSize == 0)
    {
        g_log.Printf("Texture %s is empty, the map gets no texture for it\n", params.strName.c_str());
        return nullptr;
    }
    return Load(CDeviceManager::GetInstance()->GetDevice(), pData, UINT(nSize), params);
}

// The base map's name becomes the prefix, so the combined result is cached apart from the plain
// texture. A result found in the cache is taken as already combined; only newly loaded pixels go
// through CombineTextures.
void Map::LoadCombined(const ScenePack::TextureMap& map, const TPackImageTable& images, CTextureCache* pCache,
                       const Map* pBase)
{
    if (!pBase)
    {
        Load(map, images, pCache, std::string());
        return;
    }
    Load(map, images, pCache, pBase->GetName());
    if (m_bLoadedFromData)
        CombineTextures(pBase);
}

// Textures are paired by index, so both maps need the same number of them, otherwise nothing is
// done. A pair that fails is logged and the next one is still tried.
void Map::CombineTextures(const Map* pOther)
{
    if (!pOther || pOther->m_textures.size() != m_textures.size() || m_textures.empty())
        return;
    for (size_t i = 0; i < m_textures.size(); ++i)
    {
        IDirect3DTexture9* pThis = AsTexture(m_textures[i]);
        IDirect3DTexture9* pSource = AsTexture(pOther->m_textures[i]);
        if (!pThis || !pSource || !CopyTexture(pThis, pSource))
            LogCombineFailure(pThis, pSource, *pOther);
    }
}

void Map::LogCombineFailure(IDirect3DTexture9* pThis, IDirect3DTexture9* pOther, const Map& other) const
{
    g_log.Printf("Can't combine two textures: '%s' and '%s'. ", m_strName.c_str(), other.m_strName.c_str());
    // Sizes and level counts are compared just when both are flat textures whose top level can be
    // described; otherwise the message ends after the two names.
    D3DSURFACE_DESC thisDesc = {}, otherDesc = {};
    if (pThis && pOther && SUCCEEDED(DX_CHECK(pThis->GetLevelDesc(0, &thisDesc))) &&
        SUCCEEDED(DX_CHECK(pOther->GetLevelDesc(0, &otherDesc))))
    {
        if (pThis->GetLevelCount() != pOther->GetLevelCount())
            g_log.Printf("There are have different mipmap levels: %u and %u. ", unsigned(pThis->GetLevelCount()),
                         unsigned(pOther->GetLevelCount()));
        if (thisDesc.Width != otherDesc.Width || thisDesc.Height != otherDesc.Height)
            g_log.Printf("There are have different sizes: (%u, %u) and (%u, %u).", thisDesc.Width, thisDesc.Height,
                         otherDesc.Width, otherDesc.Height);
    }
    g_log.Printf("\n");
}

void Map::AddTexture(IDirect3DBaseTexture9* pTexture)
{
    m_textures.push_back(pTexture);
    m_bChanged = true;
}

// A fixed frame past the end gives null instead of wrapping round, and so does a map without
// textures.
IDirect3DBaseTexture9* Map::GetCurrentTexture() const
{
    const int iFrame = GetFrameIndex();
    return iFrame >= 0 && size_t(iFrame) < m_textures.size() ? m_textures[size_t(iFrame)] : nullptr;
}

int Map::GetFrameIndex() const
{
    if (m_iFixedFrame >= 0)
        return m_iFixedFrame;
    // Written as a negated comparison so that a NaN rate also shows the first frame; the empty
    // test guards the modulo below.
    if (!(m_fFrameRate > 0.0f) || m_textures.empty())
        return 0;
    // At 10 frames a second, 2.55 seconds and no offset the position is 25.5, so with 8 textures
    // the frame is 25 % 8 = 1.
    const double dPosition = double(m_fFrameRate) * m_frameTimer.GetTime() + double(m_fFrameOffset);
    return int(FramePosition(dPosition) % m_textures.size());
}

// Restarts the flip-book from its beginning. SetAnimationOffset writes the same timer, so it has
// to be called after this or its offset is lost.
void Map::SetFrameRate(float fFramesPerSecond)
{
    m_fFrameOffset = 0.0f;
    m_frameTimer.SetTime(0.0f);
    m_fFrameRate = fFramesPerSecond;
}

void Map::SetAnimationOffset(float fSeconds)
{
    // An offset of 2 puts the clock at -2, so position zero comes when it has run for two seconds.
    m_frameTimer.SetTime(-fSeconds);
}

// Starts the animation described by the speeds in the parameters. The matrix stays identity until
// the next UpdateTextureAnimation.
void Map::SetTexTransform(const TexTransform& transform, float fStartTime)
{
    m_bTransformAnimation = true;
    m_transformTimer.SetTime(fStartTime);
    m_transformParameters = transform;
    m_currentTransform = TexTransform();
    D3DXMatrixIdentity(&m_transformMatrix);
    m_bChanged = true;
}

// Keeps the record only; the animation run by UpdateTextureAnimation is started by
// SetTexTransform.
void Map::SetTransformAnimation(const TransformAnimation& animation)
{
    m_transformRecord = animation;
    m_bTransformRecord = true;
}

DWORD Map::GetTransformFlags() const
{
    return !m_textures.empty() && m_bTransformAnimation ? DWORD(D3DTTFF_COUNT2) : DWORD(D3DTTFF_DISABLE);
}

bool Map::IsChanged()
{
    // A flip-book's frame moves with its clock, which nothing announces.
    if ((m_fFrameRate > 0.0f || m_iFixedFrame >= 0) && !m_textures.empty())
        return true;
    // Reading consumes the flag, so a second caller in the same frame would see no change.
    const bool bChanged = m_bChanged;
    m_bChanged = false;
    return bChanged;
}

// Added to the scroll when UpdateTextureAnimation next builds the matrix; the scale below is
// multiplied in at the same point.
void Map::SetTextureOffset(float fU, float fV)
{
    m_fBaseOffsetU = fU;
    m_fBaseOffsetV = fV;
}

void Map::SetTextureScale(float fU, float fV)
{
    m_fBaseScaleU = fU;
    m_fBaseScaleV = fV;
}

// Lasts until the next animation step, which rebuilds the matrix from scratch.
void Map::SetTransformMatrix(const D3DXMATRIX& matrix)
{
    m_transformMatrix = matrix;
    m_bChanged = true;
}

void Map::UpdateTransform()
{
    UpdateTextureAnimation();
}

// Returns true when it has rewritten the matrix, so that a map kind such as ProjectionMap can tell
// a fresh scroll from a stale matrix.
bool Map::UpdateTextureAnimation()
{
    if (m_textures.empty() || !m_bTransformAnimation)
        return false;
    const double dTime = m_transformTimer.GetTime();
    const TexTransform& parameters = m_transformParameters;
    TexTransform& current = m_currentTransform;
    // In m_currentTransform the speed fields hold the distance reached, not a rate: a rotation
    // speed of 0.5 after 2 seconds is stored as an angle of 1 radian. It is computed from total
    // time, so skipped frames add no error.
    current.fRotationSpeed = float(ReduceAngle(dTime * parameters.fRotationSpeed));
    current.fCentreU = parameters.fCentreU;
    current.fCentreV = parameters.fCentreV;
    current.fScrollSpeedU = float(ReduceScroll(dTime * parameters.fScrollSpeedU));
    current.fScrollSpeedV = float(ReduceScroll(dTime * parameters.fScrollSpeedV));
    current.fScaleU = parameters.fScaleU;
    current.fScaleV = parameters.fScaleV;

    const D3DXVECTOR3 scaling(m_fBaseScaleU * current.fScaleU, m_fBaseScaleV * current.fScaleV, 0.0f);
    const D3DXVECTOR3 centre(current.fCentreU, current.fCentreV, 0.0f);
    const float fHalfAngle = 0.5f * current.fRotationSpeed;
    // A quaternion for a turn about the z axis takes the sine and cosine of half the angle.
    const D3DXQUATERNION rotation(0.0f, 0.0f, std::sin(fHalfAngle), std::cos(fHalfAngle));
    const D3DXVECTOR3 translation(m_fBaseOffsetU + current.fScrollSpeedU, m_fBaseOffsetV + current.fScrollSpeedV,
                                  0.0f);
    // Scales about the origin, then rotates about the centre, then moves by offset plus scroll.
    D3DXMatrixTransformation(&m_transformMatrix, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
    // Two-component coordinates are moved by the third row.
    m_transformMatrix._31 = m_transformMatrix._41;
    m_transformMatrix._32 = m_transformMatrix._42;
    m_bChanged = true;
    return true;
}

void Map::ClearTextures()
{
    m_textures.clear();
    m_bChanged = true;
}

// Replaces an existing entry and never lengthens the list; AddTexture does that.
bool Map::SetTexture(size_t nIndex, IDirect3DBaseTexture9* pTexture)
{
    if (nIndex >= m_textures.size())
        return false;
    m_textures[nIndex] = pTexture;
    m_bChanged = true;
    return true;
}

// Takes the Direct3D values directly, unlike the packed bits read by Load, and leaves
// m_wAddressModes as it was.
void Map::SetAddressModes(DWORD dwAddressU, DWORD dwAddressV)
{
    m_dwAddressU = dwAddressU;
    m_dwAddressV = dwAddressV;
    m_bChanged = true;
}

void Map::SetTexCoordIndex(unsigned uIndex)
{
    m_uTexCoordIndex = uIndex;
    m_bChanged = true;
}
