// The terminal renderer's shader programs, GLSL 3.30 core. Each section is one stage, named by its entry
// point on a line "//@ name"; a name ending in _vertex is a vertex stage, one holding _fragment a fragment
// stage. Positions arrive in drawable pixels with the origin at the bottom-left corner and y growing upward;
// u_viewport is the drawable's size, which is also the viewport's, from its origin. A cell record is a
// rectangle of four corners: with u_fromRecords the records are read from u_records (a buffer texture of
// RGBA32F texels, two per ColorCell, three per TextCell), record u_firstRecord + gl_VertexID / 4 and corner
// gl_VertexID % 4 (drawn through an index list that makes two triangles of every four vertices); without it
// a record is one instance of six vertices read from the attributes, gl_VertexID picking the corner. With
// u_asPoints a record read from u_records is one point sprite, record u_firstRecord + gl_VertexID, a square
// around the rectangle's centre one pixel wider than its longer side, rounded up, so that every pixel centre in
// the rectangle lies half a pixel or more inside the square's edges: the fragment stage keeps the fragments
// whose centres lie in the rectangle (left and bottom edges in, right and top edges out) and computes their
// texture coordinates as the rectangle's corners would interpolate them.
//
// The cell grid is two texels of u_cells (RGBA32UI, see GLCellGrid.h) per cell, the glyph's and the
// background's, drawn as quads over the areas that hold something (u_areas: left, bottom, right, top; up to 128
// a draw). A pixel's row is
// ceil((top - y) / cell height) - 1; for its background its column is floor(x / cell width), for its glyph
// the slot ceil((x + 1) / cell width) - 1 that runs from the whole pixel left of one cell's edge to that of
// the next. Each divides by one multiplication with u_lookup (1 / width, 1 / cell height, top), which the
// renderer has checked to give every pixel the column, slot and row the records' edges give it. A glyph's
// place counts from its cell's reference column and row, the whole parts of column * u_reference.x and
// row * u_reference.y, rows downward from u_referenceTop; the glyph is drawn from the texel of the grayscale
// atlas its record shows at that pixel, in the record's own colour (its 16-bit channels times u_channelScale)
// and arithmetic. llvmpipe makes a stage's fetches for every pixel of a block it shades, discarded or not, but
// skips the rest of the stage, blending included, for a block whose pixels are all discarded: each stage
// fetches one texel of the grid, and the glyph stage reads the atlas only after letting go of the pixels
// outside their slot's image.

//@ terminal_text_vertex
#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_texCoord;
layout(location = 2) in vec4 a_color;
uniform vec2 u_viewport;
out vec2 v_texCoord;
out vec4 v_color;
flat out vec4 v_rect;
flat out vec4 v_tex;
void main() {
    gl_Position = vec4(a_position / u_viewport * 2.0 - 1.0, 0.0, 1.0);
    v_texCoord = a_texCoord;
    v_color = a_color;
    v_rect = vec4(0.0);
    v_tex = vec4(0.0);
}

//@ terminal_cell_text_vertex
#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_size;
layout(location = 2) in vec2 a_texOrigin;
layout(location = 3) in vec2 a_texSize;
layout(location = 4) in vec4 a_color;
uniform vec2 u_viewport;
uniform bool u_fromRecords;
uniform bool u_asPoints;
uniform samplerBuffer u_records;
uniform int u_firstRecord;
out vec2 v_texCoord;
out vec4 v_color;
flat out vec4 v_rect;
flat out vec4 v_tex;
const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));
const vec2 quadCorners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
void main() {
    vec4 rect = vec4(a_position, a_size);
    vec4 tex = vec4(a_texOrigin, a_texSize);
    vec4 color = a_color;
    vec2 corner;
    if (u_asPoints) {
        int record = u_firstRecord + gl_VertexID;
        rect = texelFetch(u_records, record * 3);
        tex = texelFetch(u_records, record * 3 + 1);
        color = texelFetch(u_records, record * 3 + 2);
        corner = vec2(0.5, 0.5);
        gl_PointSize = ceil(max(rect.z, rect.w)) + 1.0;
    } else if (u_fromRecords) {
        int record = u_firstRecord + gl_VertexID / 4;
        rect = texelFetch(u_records, record * 3);
        tex = texelFetch(u_records, record * 3 + 1);
        color = texelFetch(u_records, record * 3 + 2);
        corner = quadCorners[gl_VertexID % 4];
    } else {
        corner = corners[gl_VertexID % 6];
    }
    gl_Position = vec4((rect.xy + rect.zw * corner) / u_viewport * 2.0 - 1.0, 0.0, 1.0);
    v_texCoord = tex.xy + tex.zw * corner;
    v_color = color;
    v_rect = rect;
    v_tex = tex;
}

//@ terminal_text_fragment
#version 330 core
in vec2 v_texCoord;
in vec4 v_color;
flat in vec4 v_rect;
flat in vec4 v_tex;
uniform bool u_asPoints;
uniform sampler2D u_texture;
out vec4 fragColor;
void main() {
    vec2 texCoord = v_texCoord;
    if (u_asPoints) {
        vec2 at = (gl_FragCoord.xy - v_rect.xy) / v_rect.zw;
        if (any(lessThan(at, vec2(0.0))) || any(greaterThanEqual(at, vec2(1.0)))) discard;
        texCoord = v_tex.xy + v_tex.zw * at;
    }
    // The texture holds premultiplied colour; the tint is straight.
    vec4 texel = texture(u_texture, texCoord);
    fragColor = vec4(texel.rgb * v_color.rgb * v_color.a, texel.a * v_color.a);
}

//@ terminal_text_fragment_gray
#version 330 core
in vec2 v_texCoord;
in vec4 v_color;
flat in vec4 v_rect;
flat in vec4 v_tex;
uniform bool u_asPoints;
uniform sampler2D u_texture;
out vec4 fragColor;
void main() {
    vec2 texCoord = v_texCoord;
    if (u_asPoints) {
        vec2 at = (gl_FragCoord.xy - v_rect.xy) / v_rect.zw;
        if (any(lessThan(at, vec2(0.0))) || any(greaterThanEqual(at, vec2(1.0)))) discard;
        texCoord = v_tex.xy + v_tex.zw * at;
    }
    float coverage = texture(u_texture, texCoord).r * v_color.a;
    fragColor = vec4(v_color.rgb * coverage, coverage);
}

//@ terminal_color_vertex
#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec4 a_color;
uniform vec2 u_viewport;
out vec4 v_color;
flat out vec4 v_rect;
void main() {
    gl_Position = vec4(a_position / u_viewport * 2.0 - 1.0, 0.0, 1.0);
    v_color = a_color;
    v_rect = vec4(0.0);
}

//@ terminal_cell_color_vertex
#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_size;
layout(location = 2) in vec4 a_color;
uniform vec2 u_viewport;
uniform bool u_fromRecords;
uniform bool u_asPoints;
uniform samplerBuffer u_records;
uniform int u_firstRecord;
out vec4 v_color;
flat out vec4 v_rect;
const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));
const vec2 quadCorners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
void main() {
    vec4 rect = vec4(a_position, a_size);
    vec4 color = a_color;
    vec2 corner;
    if (u_asPoints) {
        int record = u_firstRecord + gl_VertexID;
        rect = texelFetch(u_records, record * 2);
        color = texelFetch(u_records, record * 2 + 1);
        corner = vec2(0.5, 0.5);
        gl_PointSize = ceil(max(rect.z, rect.w)) + 1.0;
    } else if (u_fromRecords) {
        int record = u_firstRecord + gl_VertexID / 4;
        rect = texelFetch(u_records, record * 2);
        color = texelFetch(u_records, record * 2 + 1);
        corner = quadCorners[gl_VertexID % 4];
    } else {
        corner = corners[gl_VertexID % 6];
    }
    gl_Position = vec4((rect.xy + rect.zw * corner) / u_viewport * 2.0 - 1.0, 0.0, 1.0);
    v_color = color;
    v_rect = rect;
}

//@ terminal_color_fragment
#version 330 core
in vec4 v_color;
flat in vec4 v_rect;
uniform bool u_asPoints;
out vec4 fragColor;
void main() {
    if (u_asPoints) {
        vec2 at = gl_FragCoord.xy - v_rect.xy;
        if (any(lessThan(at, vec2(0.0))) || any(greaterThanEqual(at, v_rect.zw))) discard;
    }
    fragColor = v_color;
}

//@ terminal_grid_vertex
#version 330 core
uniform vec2 u_viewport;
uniform vec4 u_areas[128];
// Four corners to an area, made two triangles by the index list the cell records use.
const vec2 quadCorners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
void main() {
    vec4 area = u_areas[gl_VertexID / 4];
    vec2 position = mix(area.xy, area.zw, quadCorners[gl_VertexID % 4]);
    gl_Position = vec4(position / u_viewport * 2.0 - 1.0, 0.0, 1.0);
}

//@ terminal_grid_background_fragment
#version 330 core
uniform usampler2D u_cells;
uniform ivec2 u_grid;
uniform vec3 u_lookup;
out vec4 fragColor;
void main() {
    int col = int(floor(gl_FragCoord.x * u_lookup.x));
    int row = int(ceil((u_lookup.z - gl_FragCoord.y) * u_lookup.y)) - 1;
    bool outside = col < 0 || row < 0 || col >= u_grid.x || row >= u_grid.y;
    // Every fetch is made for every pixel: out of the grid it reads a cell of its own.
    ivec2 at = ivec2(2 * clamp(col, 0, u_grid.x - 1) + 1, clamp(row, 0, u_grid.y - 1));
    uvec2 background = texelFetch(u_cells, at, 0).xy;
    if (outside || (background.y & 0x10000u) == 0u) discard;
    fragColor = vec4(vec3(uvec3(background.x, background.x >> 16, background.y) & 0xFFFFu) / 65535.0, 1.0);
}

//@ terminal_grid_glyph_fragment
#version 330 core
uniform usampler2D u_cells;
uniform sampler2D u_texture;
uniform ivec2 u_grid;
uniform vec3 u_lookup;
uniform vec2 u_reference;
uniform int u_referenceTop;
uniform float u_channelScale;
out vec4 fragColor;
void main() {
    int col = int(ceil((gl_FragCoord.x + 0.5) * u_lookup.x)) - 1;
    int row = int(ceil((u_lookup.z - gl_FragCoord.y) * u_lookup.y)) - 1;
    bool outside = col < 0 || row < 0 || col >= u_grid.x || row >= u_grid.y;
    // Every fetch is made for every pixel: each is given a texel that exists.
    col = clamp(col, 0, u_grid.x - 1);
    row = clamp(row, 0, u_grid.y - 1);
    uvec4 cell = texelFetch(u_cells, ivec2(2 * col, row), 0);
    ivec2 size = ivec2(int((cell.x >> 28) | ((cell.y >> 24) & 0xF0u)), int((cell.y >> 20) & 0xFFu));
    int x = int(gl_FragCoord.x) - int(float(col) * u_reference.x) - (int(cell.y << 22) >> 22);
    int y = (u_referenceTop - 1 - int(gl_FragCoord.y)) - int(float(row) * u_reference.y) - (int(cell.y << 12) >> 22);
    // Pixels outside their slot's image are let go before the atlas is read.
    if (outside || x < 0 || y < 0 || x >= size.x || y >= size.y) discard;
    ivec2 texel = ivec2(int(cell.x & 0x3FFFu) + clamp(x, 0, max(size.x - 1, 0)),
                        int((cell.x >> 14) & 0x3FFFu) + size.y - 1 - clamp(y, 0, max(size.y - 1, 0)));
    float coverage0 = texelFetch(u_texture, texel, 0).r;
    if (coverage0 == 0.0) discard;
    // The record's own colour and arithmetic, so that the pixel comes out as the record's would.
    vec4 color = vec4(uvec4(cell.z & 0xFFFFu, cell.z >> 16, cell.w & 0xFFFFu, cell.w >> 16)) * u_channelScale;
    float coverage = coverage0 * color.a;
    fragColor = vec4(color.rgb * coverage, coverage);
}
