// The deinterlaced Y of color_grade_deinter with the chroma key of
// color_grade_chromakey.
ps_2_0
.const Y s0
.const U s1
.const V s2
.const s1 s3
.const s2 s4
.const t c0
.const srcsizey c1
.const offsy c2
.const deltas c3
.const chromakey c4
def c5, 0.96875, 0.015625, 0.5, 2
def c6, 1, 0, 0, 0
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
mov r10.x, r6.x
mov r10.y, r5.x
mov r10.z, r4.x
mad r10.xyz, r10, c5.x, c5.y
texld r0, r10, s3
texld r1, r10, s4
lrp r11.xyz, c0.x, r1, r0
sub r7.x, r5.x, c4.x
sub r7.y, r6.x, c4.y
add r7.x, r7.x, r7.y
abs r7.x, r7.x
mul r7.x, r7.x, c5.z
mul r8.x, r7.x, c3.y
mul r8.x, r8.x, r8.x
sub r9.x, r7.x, c3.x
cmp r9.x, r9.x, c6.x, r8.x
mul r11.w, r9.x, v0.w
mov oC0, r11
