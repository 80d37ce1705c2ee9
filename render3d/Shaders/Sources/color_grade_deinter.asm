// color_grade_video with Y taken from one field: rows 2p + offsy.x + 0.5
// and two rows further, mixed by the position between them.
ps_2_0
.const Y s0
.const U s1
.const V s2
.const s1 s3
.const s2 s4
.const t c0
.const srcsizey c1
.const offsy c2
def c5, 0.96875, 0.015625, 0.5, 2
dcl t0.xy
dcl v0
dcl_2d s0
dcl_2d s1
dcl_2d s2
dcl_volume s3
dcl_volume s4
mad r0.x, t0.y, c1.x, c2.y
mul r0.y, r0.x, c5.z
frc r0.z, r0.y
sub r0.y, r0.y, r0.z
add r0.z, r0.y, r0.y
add r0.w, r0.z, c5.z
sub r1.x, r0.x, r0.w
mul r1.x, r1.x, c5.z
add r1.y, r0.w, c2.x
add r1.z, r1.y, c5.w
mul r1.yz, r1, c1.y
mov r2.x, t0.x
mov r2.y, r1.y
mov r3.x, t0.x
mov r3.y, r1.z
texld r2, r2, s0
texld r3, r3, s0
lrp r4.x, r1.x, r3.x, r2.x
texld r5, t0, s1
texld r6, t0, s2
mov r7.x, r6.x
mov r7.y, r5.x
mov r7.z, r4.x
mad r7.xyz, r7, c5.x, c5.y
texld r8, r7, s3
texld r9, r7, s4
lrp r10.xyz, c0.x, r9, r8
mov r10.w, v0.w
mov oC0, r10
