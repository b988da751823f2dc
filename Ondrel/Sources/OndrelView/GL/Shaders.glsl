// The terminal renderer's shader programs, GLSL 3.30 core. Each section is one stage, named by its entry
// point on a line "//@ name"; a name ending in _vertex is a vertex stage, one holding _fragment a fragment
// stage. Positions arrive in drawable pixels with the origin at the bottom-left corner and y growing upward;
// u_viewport is the drawable's size. A cell record is one instance of six vertices: gl_VertexID picks the
// corner of its rectangle.

//@ terminal_text_vertex
#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_texCoord;
layout(location = 2) in vec4 a_color;
uniform vec2 u_viewport;
out vec2 v_texCoord;
out vec4 v_color;
void main() {
    gl_Position = vec4(a_position / u_viewport * 2.0 - 1.0, 0.0, 1.0);
    v_texCoord = a_texCoord;
    v_color = a_color;
}

//@ terminal_cell_text_vertex
#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_size;
layout(location = 2) in vec2 a_texOrigin;
layout(location = 3) in vec2 a_texSize;
layout(location = 4) in vec4 a_color;
uniform vec2 u_viewport;
out vec2 v_texCoord;
out vec4 v_color;
const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));
void main() {
    vec2 corner = corners[gl_VertexID % 6];
    gl_Position = vec4((a_position + a_size * corner) / u_viewport * 2.0 - 1.0, 0.0, 1.0);
    v_texCoord = a_texOrigin + a_texSize * corner;
    v_color = a_color;
}

//@ terminal_text_fragment
#version 330 core
in vec2 v_texCoord;
in vec4 v_color;
uniform sampler2D u_texture;
out vec4 fragColor;
void main() {
    // The texture holds premultiplied colour; the tint is straight.
    vec4 texel = texture(u_texture, v_texCoord);
    fragColor = vec4(texel.rgb * v_color.rgb * v_color.a, texel.a * v_color.a);
}

//@ terminal_text_fragment_gray
#version 330 core
in vec2 v_texCoord;
in vec4 v_color;
uniform sampler2D u_texture;
out vec4 fragColor;
void main() {
    float coverage = texture(u_texture, v_texCoord).r * v_color.a;
    fragColor = vec4(v_color.rgb * coverage, coverage);
}

//@ terminal_color_vertex
#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec4 a_color;
uniform vec2 u_viewport;
out vec4 v_color;
void main() {
    gl_Position = vec4(a_position / u_viewport * 2.0 - 1.0, 0.0, 1.0);
    v_color = a_color;
}

//@ terminal_cell_color_vertex
#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_size;
layout(location = 2) in vec4 a_color;
uniform vec2 u_viewport;
out vec4 v_color;
const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));
void main() {
    gl_Position = vec4((a_position + a_size * corners[gl_VertexID % 6]) / u_viewport * 2.0 - 1.0, 0.0, 1.0);
    v_color = a_color;
}

//@ terminal_color_fragment
#version 330 core
in vec4 v_color;
out vec4 fragColor;
void main() {
    fragColor = v_color;
}
