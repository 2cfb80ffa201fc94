-- wrk script: every request carries HTTP Digest credentials (qop "auth").
--
-- Usage: wrk ... -s digest.lua URL -- USER PASSWORD REALM NONCE...
-- The nonces come from the server's 401 challenges, fetched just before the
-- run, one per thread: the server takes each count of a nonce once, and
-- only within a window below the highest count it has seen, so each thread
-- counts 1, 2, 3, ... on a nonce of its own (its connections' requests
-- arrive nearly in order), and the response hash is computed afresh for
-- every request (MD5 below, on LuaJIT's bit operations).

local bit = require("bit")
local band, bor, bxor, bnot, rol, tobit = bit.band, bit.bor, bit.bxor, bit.bnot, bit.rol, bit.tobit

local K, S = {}, {}
for i = 0, 63 do K[i] = tobit(math.floor(math.abs(math.sin(i + 1)) * 2 ^ 32)) end
local shifts = { { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 } }
for i = 0, 63 do S[i] = shifts[math.floor(i / 16) + 1][i % 4 + 1] end

local function md5hex(message)
    local length = #message
    local bits = length * 8
    local tail = {}
    for i = 0, 7 do tail[#tail + 1] = string.char(math.floor(bits / 256 ^ i) % 256) end
    message = message .. "\128" .. string.rep("\0", (55 - length) % 64) .. table.concat(tail)

    local a0, b0, c0, d0 = tobit(0x67452301), tobit(0xefcdab89), tobit(0x98badcfe), tobit(0x10325476)
    local M = {}
    for start = 1, #message, 64 do
        for j = 0, 15 do
            local b1, b2, b3, b4 = message:byte(start + j * 4, start + j * 4 + 3)
            M[j] = tobit(b1 + b2 * 256 + b3 * 65536 + b4 * 16777216)
        end
        local A, B, C, D = a0, b0, c0, d0
        for i = 0, 63 do
            local F, g
            if i < 16 then
                F, g = bor(band(B, C), band(bnot(B), D)), i
            elseif i < 32 then
                F, g = bor(band(D, B), band(bnot(D), C)), (5 * i + 1) % 16
            elseif i < 48 then
                F, g = bxor(B, C, D), (3 * i + 5) % 16
            else
                F, g = bxor(C, bor(B, bnot(D))), (7 * i) % 16
            end
            F = tobit(F + A + K[i] + M[g])
            A, D, C = D, C, B
            B = tobit(B + rol(F, S[i]))
        end
        a0, b0, c0, d0 = tobit(a0 + A), tobit(b0 + B), tobit(c0 + C), tobit(d0 + D)
    end
    -- The digest is the four words in little-endian byte order.
    return bit.tohex(bit.bswap(a0)) .. bit.tohex(bit.bswap(b0)) .. bit.tohex(bit.bswap(c0)) .. bit.tohex(bit.bswap(d0))
end

local counter = 0

function setup(thread)
    counter = counter + 1
    thread:set("index", counter)
end

local user, realm, nonce, ha1, ha2, uri, nc
local cnonce = "0a4f113b"

function init(args)
    user, realm, nonce = args[1], args[3], args[3 + index]
    assert(user and args[2] and realm and nonce, "arguments: USER PASSWORD REALM NONCE... (a nonce per thread)")
    -- A known digest, so that a fault here shows as a failed run, not as 401s.
    assert(md5hex("The quick brown fox jumps over the lazy dog") == "9e107d9d372bb6826bd81d3542a419d6")
    assert(md5hex(string.rep("a", 64)) == "014842d480b571495a4a0363793f7367")
    uri = wrk.path
    ha1 = md5hex(user .. ":" .. realm .. ":" .. args[2])
    ha2 = md5hex(wrk.method .. ":" .. uri)
    nc = 1
end

function request()
    local count = string.format("%08x", nc)
    nc = nc + 1
    local response = md5hex(ha1 .. ":" .. nonce .. ":" .. count .. ":" .. cnonce .. ":auth:" .. ha2)
    local headers = {
        Authorization = string.format(
            'Digest username="%s", realm="%s", nonce="%s", uri="%s", nc=%s, cnonce="%s", qop=auth, response="%s"',
            user, realm, nonce, uri, count, cnonce, response),
    }
    return wrk.format(nil, nil, headers)
end
