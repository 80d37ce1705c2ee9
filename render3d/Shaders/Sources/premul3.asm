// Masked layer: the mask's brightness becomes coverage and a coloured mask
// tints; the premultiplied content comes out in straight colour. Content
// without alpha gives black rather than 0/0.
ps_2_0
.const s0 s0
.const s1 s1
def c0, 1, 0, 0.000001, 0
dcl t0.xy
dcl t1.xy
dcl v0
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
sub r2.xyz, r0, r0.yzxw
abs r2.xyz, r2
add r2.xyz, c0.x, -r2
mul r3.x, r2.x, r2.y
mul r3.x, r3.x, r2.z
lrp r4.xyz, r3.x, c0.x, r0
max r5.x, r1.w, c0.z
rcp r5.x, r5.x
mul r6.xyz, r1, r4
mul r6.xyz, r6, r5.x
max r7.x, r0.x, r0.y
max r7.x, r7.x, r0.z
mul r7.x, r7.x, r1.w
mul r6.w, r7.x, v0.w
mov oC0, r6
