-- Pixel shader of the bump-omni effects. BumpPS(P, lightMap): P the specular power (its exponent
-- n comes from three to five squarings), lightMap whether stage 3 holds a light map.
-- Colour = ((c0 + c1 N.L) * diffuse + c2 (N.H)^n) * (2 * light map, or 4 * the vertex attenuation).
-- Stages: 0 diffuse, 1 normal map, 2 the half vector from the normalisation cube map, 3 light map.
-- ps.1.1 has eight arithmetic slots: the squarings run co-issued in the alpha pipe beside the
-- colour instructions, and the large powers saturate times 4 so that (N.H)^n keeps its range.

local function Squaring(index, P)
    local count = 3
    if P >= 4 and P <= 8 then count = 4 end
    if P >= 5 and P <= 8 then count = 5 end
    if index > count then
        return nil
    end
    local boosted = (index == 3 and P == 8) or (index == 4 and P >= 7 and P <= 8) or (index == 5 and P >= 6 and P <= 8)
    if boosted then
        return "+mul_x4_sat r1.a, r1.a, r1.a\n"
    end
    return "+mul r1.a, r1.a, r1.a\n"
end

function BumpPS(P, lightMap)
    if type(P) ~= "number" then
        P = 0
    end
    local modulate = lightMap and "mul_x2" or "mul_x4"
    local source = lightMap and "t3" or "v0"
    local lines = {
        "ps.1.1\n", "tex t0\n", "tex t1\n", "tex t2\n",
    }
    if lightMap then
        lines[#lines + 1] = "tex t3\n"
    end
    local colour = {
        "dp3_sat r0.rgb, t1_bx2, v1_bx2\n",
        "mad r0.rgb, c1, r0, c0\n",
        "mul r0.rgb, r0, t0\n",
        modulate .. " r0.rgb, r0, " .. source .. "\n",
        modulate .. " t2.rgb, c2, " .. source .. "\n",
    }
    lines[#lines + 1] = "dp3_sat r1, t1_bx2, t2_bx2\n"
    for index = 1, 5 do
        lines[#lines + 1] = colour[index]
        lines[#lines + 1] = Squaring(index, P)
    end
    lines[#lines + 1] = "mad r0.rgb, t2, r1.a, r0\n"
    lines[#lines + 1] = lightMap and "+mov_x4 r0.a, v0.a\n" or "+mov r0.a, t0.a\n"
    return "<PixelShader>\n<Code><![CDATA[" .. table.concat(lines) .. "]]></Code>\n</PixelShader>\n"
end
