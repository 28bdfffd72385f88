-- Vertex shader of the environment-bump effects: the tangent frame as the rows of a 3 x 3
-- matrix from tangent space to the cube map's space, for texm3x3vspec in the pixel shader.
-- The scene is Z-up and the cube Y-up, so the rows go out as x, z, y. The fourth components
-- carry the normalised vector from the world position to the eye in the same order.
-- EnvironmentBumpVS(fresnel): with the flag the frame is taken as it is and the tangent and
-- binormal are scaled by 1 / d; without it the frame is turned by c9 to c11 and the normal is
-- scaled by d, where d = sqrt(|c4 - world position|^2 + c30.y) * c30.z.
-- Constants: c0 world-view-projection, c4 eye, c5 world, c9 inverse-transpose world, c30 factors.

local declaration = [[<Declaration>
<Stream>
<Register Number="0" Type="Float3" Semantics="Position"/>
<Register Number="1" Type="Float3" Semantics="Normal"/>
<Register Number="2" Type="Float2" Semantics="TexCoord"/>
</Stream>
<Stream>
<Register Number="5" Type="Float4" Semantics="Tangent"/>
<Register Number="6" Type="Float4" Semantics="Binormal"/>
</Stream>
</Declaration>
]]

function EnvironmentBumpVS(fresnel)
    local code = "vs.1.0\ndcl_position v0\ndcl_normal v1\ndcl_texcoord0 v2\ndcl_tangent v5\ndcl_binormal v6\n" ..
        "m4x4 oPos, v0, c0\n" ..
        "mov oT0.xy, v2\n" ..
        -- eye vector from the world position: r1 normalised, r1.w = distance^2
        "m4x3 r0.xyz, v0, c5\n" ..
        "add r1.xyz, c4, -r0\n" ..
        "dp3 r1.w, r1, r1\n" ..
        "rsq r2.w, r1.w\n" ..
        "mul r1.xyz, r1, r2.w\n" ..
        -- r2.x = d, r2.y = 1 / d
        "add r2.w, r1.w, c30.y\n" ..
        "rsq r2.w, r2.w\n" ..
        "rcp r2.x, r2.w\n" ..
        "mul r2.x, r2.x, c30.z\n" ..
        "rcp r2.y, r2.x\n"
    if fresnel then
        code = code ..
            "mul r3.xyz, v5, r2.y\n" ..
            "mul r4.xyz, v6, r2.y\n" ..
            "mov r5.xyz, v1\n"
    else
        code = code ..
            "m3x3 r3.xyz, v5, c9\n" ..
            "m3x3 r4.xyz, v6, c9\n" ..
            "m3x3 r5.xyz, v1, c9\n" ..
            "mul r5.xyz, r5, r2.x\n"
    end
    local rows = { { "oT1", "x" }, { "oT2", "z" }, { "oT3", "y" } }
    for _, row in ipairs(rows) do
        local out, c = row[1], row[2]
        code = code ..
            string.format("mov %s.x, r3.%s\n", out, c) ..
            string.format("mov %s.y, r4.%s\n", out, c) ..
            string.format("mov %s.z, r5.%s\n", out, c) ..
            string.format("mov %s.w, r1.%s\n", out, c)
    end
    return "<VertexShader>\n" .. declaration .. "<Code><![CDATA[" .. code .. "]]></Code>\n</VertexShader>\n"
end
