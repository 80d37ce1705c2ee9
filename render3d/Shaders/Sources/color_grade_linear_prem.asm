// color_grade_linear for a premultiplied picture: graded in straight
// colour, premultiplied again by the resulting alpha (0/0 gives black).
ps_2_0
.const s0 s0
.const s1 s1
.const s2 s2
.const t c0
def c1, 0.996094, 0.00195312, 0.000001, 0
dcl t0.xy
dcl v0
dcl_2d s0
dcl_2d s1
dcl_2d s2
texld r0, t0, s0
max r1.x, r0.w, c1.z
rcp r1.x, r1.x
mul r1.xyz, r0, r1.x
mul r1.xyz, r1, v0
mul r1.w, r0.w, v0.w
mad r2.xyz, r1, c1.x, c1.y
.include linear_curves.inc
lrp r11.xyz, c0.x, r10, r9
mul r11.xyz, r11, r1.w
mov r11.w, r1.w
mov oC0, r11
