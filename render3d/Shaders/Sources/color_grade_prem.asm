// color_grading for a premultiplied picture: graded in straight colour,
// premultiplied again by the resulting alpha (0/0 gives black).
ps_2_0
.const s0 s0
.const s1 s1
.const s2 s2
.const t c0
def c1, 0.96875, 0.015625, 0.000001, 0
dcl t0.xy
dcl v0
dcl_2d s0
dcl_volume s1
dcl_volume s2
texld r0, t0, s0
max r1.x, r0.w, c1.z
rcp r1.x, r1.x
mul r2.xyz, r0, r1.x
mul r2.xyz, r2, v0
mul r2.w, r0.w, v0.w
mad r3.xyz, r2, c1.x, c1.y
texld r4, r3, s1
texld r5, r3, s2
lrp r6.xyz, c0.x, r5, r4
mul r6.xyz, r6, r2.w
mov r6.w, r2.w
mov oC0, r6
