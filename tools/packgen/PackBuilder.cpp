/*
 * Assembles a scene pack as one protobuf message held in memory; nothing here writes it to disk.
 * Images, materials, nodes, meshes, cameras and lights are appended to m_scene in call order, and
 * the pointers handed back refer to entries inside that scene, so the builder must outlive them.
 * Images come before the maps that name them, because a map takes its width and height from the
 * sizes recorded when the image was embedded. An image that cannot be encoded does not stop the
 * build: its reason is gathered in m_errors for the caller to read.
 */
#include "PackBuilder.h"

#include <utility>

#include <cmath>
#include <cstring>

namespace PackGen {

const char* const kRootParent = "Scene Root";

// An empty result from the encoder counts as failure, and then neither the scene nor m_imageSizes
// gets an entry. A repeated name adds a second image while m_imageSizes keeps the later size;
// CheckImages reports such a repeat.
void PackBuilder::AddImage(const std::string& name, const ContentKit::RgbImage& image)
{
    std::string error;
    const std::vector<uint8_t> bytes = ContentKit::EncodeJpeg(image, ContentKit::kDefaultJpegQuality, &error);
    if (bytes.empty()) {
        m_errors.push_back("image \"" + name + "\": " + error);
        return;
    }
    ScenePack::TextureImage* entry = m_scene.add_textureimage();
    entry->set_name(name);
    entry->set_data(bytes.data(), bytes.size());
    m_imageSizes[name] = {image.width, image.height};
}

ScenePack::Material* PackBuilder::AddMaterial(const std::string& name, const Rgba& diffuse, bool twoSided)
{
    ScenePack::Material* material = m_scene.add_material();
    material->set_name(name);
    SetColor(material->mutable_diffuse(), diffuse);
    // Ambient is 60% of the diffuse colour with full alpha: a diffuse red of 0.5 gives an ambient
    // red of 0.3.
    SetColor(material->mutable_ambient(), {diffuse.r * 0.6f, diffuse.g * 0.6f, diffuse.b * 0.6f, 1.0f});
    SetColor(material->mutable_specular(), {0, 0, 0, 1});
    SetColor(material->mutable_emissive(), {0, 0, 0, 1});
    material->set_power(0.0f);
    material->set_twosided(twoSided);
    material->set_alpharef(0);
    return material;
}

void PackBuilder::AddMap(ScenePack::Material* material, const std::string& kind, int addressModes, int channel,
                         const std::vector<std::string>& textures)
{
    ScenePack::TextureMap* map = material->add_texturemap();
    map->set_typename_(kind);
    map->set_addressmodes(addressModes);
    map->set_texcoordchannel(channel);
    // An empty list or an image not embedded yet leaves width and height unset. CheckMaterials
    // later compares every texture of the map with this one size.
    const auto found = textures.empty() ? m_imageSizes.end() : m_imageSizes.find(textures[0]);
    if (found != m_imageSizes.end()) {
        map->set_width(found->second.first);
        map->set_height(found->second.second);
    }
    for (const std::string& texture : textures)
        map->add_texture(texture);
}

// Every node starts as a static one: a single frame at time 0 and animTimeEnd 0, the pair
// CheckAnimation expects of a node without animation.
void PackBuilder::InitProperties(ScenePack::ObjectProperties* properties, const std::string& name,
                                 const std::string& parent, const M4& local)
{
    properties->set_name(name);
    properties->set_parentname(parent);
    properties->set_animtimestart(0);
    properties->set_animtimeend(0);
    ScenePack::MatrixFrame* frame = properties->add_matrixframe();
    frame->set_time(0);
    SetMatrix(frame->mutable_matrix(), local);
}

ScenePack::GeomObject* PackBuilder::AddObject(const std::string& name, const std::string& parent, const M4& local)
{
    ScenePack::GeomObject* object = m_scene.add_geomobject();
    InitProperties(object->mutable_object(), name, parent, local);
    return object;
}

void PackBuilder::AddMesh(ScenePack::GeomObject* object, const std::string& material, const MeshBuilder& mesh,
                          VertexFormat format)
{
    // The first mesh creates the object's one frame at time 0 and later meshes join it.
    if (object->meshframe_size() == 0)
        object->add_meshframe()->set_time(0);
    ScenePack::Mesh* out = object->mutable_meshframe(0)->add_mesh();
    out->set_materialname(material);
    out->set_vertexformat(static_cast<int>(format));
    out->set_numvertices(static_cast<int>(mesh.vertices.size()));
    // Tex1 writes 8 floats (32 bytes) per vertex and Tex2 adds the second texture coordinates for
    // 10 floats (40 bytes), the sizes CheckMeshes multiplies by the vertex count.
    const bool second = format == VertexFormat::Tex2;
    std::vector<float> floats;
    floats.reserve(mesh.vertices.size() * (second ? 10u : 8u));
    for (const Vertex& v : mesh.vertices) {
        const float record[10] = {v.pos.x, v.pos.y, v.pos.z, v.normal.x, v.normal.y, v.normal.z, v.u, v.v, v.u2, v.v2};
        floats.insert(floats.end(), record, record + (second ? 10 : 8));
    }
    // The build machine is little-endian, like the pack format.
    out->set_vertices(reinterpret_cast<const char*>(floats.data()), floats.size() * sizeof(float));
    // The renderer's views mirror the packs' right-handed world into Direct3D's left-handed one,
    // so a face that winds counter-clockwise about its normal, as MeshBuilder winds it, arrives
    // counter-clockwise on the screen, the side Direct3D culls: the pack keeps the other order.
    std::vector<uint16_t> indices = mesh.indices;
    // Triangle 0, 1, 2 is stored as 0, 2, 1. The swap works on a copy, so the caller's mesh keeps
    // its winding and can be added again.
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
        std::swap(indices[i + 1], indices[i + 2]);
    out->set_numindices(static_cast<int>(indices.size()));
    out->set_indices(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(uint16_t));
}

void PackBuilder::SetKeys(ScenePack::ObjectProperties* properties, const std::vector<M4>& keys)
{
    // The frame InitProperties made is dropped first, or it would stand as an extra key at time 0.
    // With 26 keys the times run from 0 to 1000 and animTimeEnd is 1000.
    properties->clear_matrixframe();
    for (size_t i = 0; i < keys.size(); ++i) {
        ScenePack::MatrixFrame* frame = properties->add_matrixframe();
        frame->set_time(static_cast<int>(i) * kKeySpacingMs);
        SetMatrix(frame->mutable_matrix(), keys[i]);
    }
    properties->set_animtimeend(keys.empty() ? 0 : static_cast<int>(keys.size() - 1) * kKeySpacingMs);
}

ScenePack::Camera* PackBuilder::AddCamera(const std::string& name, const std::string& parent, const M4& local,
                                          float fovY, float farPlane)
{
    ScenePack::Camera* camera = m_scene.add_camera();
    InitProperties(camera->mutable_object(), name, parent, local);
    const float nearPlane = 1.0f;
    const float yScale = 1.0f / std::tan(fovY * 0.5f);
    M4 projection = {};
    projection.m[0] = yScale / (4.0f / 3.0f);
    projection.m[5] = yScale;
    // Depth maps to 0 at the near plane and 1 at the far plane, and the 1 in m[11] passes view
    // depth into w for the perspective divide. CheckCamera solves m[10] and m[14] back into the
    // two planes.
    projection.m[10] = farPlane / (farPlane - nearPlane);
    projection.m[11] = 1.0f;
    projection.m[14] = -nearPlane * farPlane / (farPlane - nearPlane);
    SetMatrix(camera->mutable_projectionmatrix(), projection);
    return camera;
}

ScenePack::Light* PackBuilder::AddPointLight(const std::string& name, const std::string& parent, const V3& position,
                                             const Rgba& diffuse, float range)
{
    ScenePack::Light* light = m_scene.add_light();
    InitProperties(light->mutable_object(), name, parent, M4::Translation(position));
    light->set_type(ScenePack::Light::POINT);
    SetColor(light->mutable_diffuse(), diffuse);
    SetColor(light->mutable_specular(), {0, 0, 0, 1});
    SetColor(light->mutable_ambient(), {0, 0, 0, 1});
    light->set_range(range);
    // A constant factor of 1 with no linear or quadratic part keeps the light from fading with
    // distance; only the range bounds it.
    light->set_attenconst(1.0f);
    light->set_attenlinear(0.0f);
    light->set_attenquad(0.0f);
    return light;
}

void PackBuilder::SetAmbient(const Rgba& ambient)
{
    SetColor(m_scene.mutable_environment()->mutable_ambient(), ambient);
}

void PackBuilder::SetColor(ScenePack::Color* color, const Rgba& value)
{
    color->set_r(value.r);
    color->set_g(value.g);
    color->set_b(value.b);
    color->set_a(value.a);
}

void PackBuilder::SetMatrix(ScenePack::Matrix* matrix, const M4& value)
{
    // add_values appends, so without the clear a second call would leave 32 values.
    matrix->clear_values();
    for (float f : value.m)
        matrix->add_values(f);
}

} // namespace PackGen
