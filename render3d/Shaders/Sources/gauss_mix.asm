// Mix of the sharp picture (Big, at t0) and the half-size one (Small, at t1):
// alpha.x 0 gives the sharp picture, 1 the half-size one.
ps_2_0
.const Big s0
.const Small s1
.const alpha c0
dcl t0.xy
dcl t1.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t1, s1
lrp r2, c0.x, r1, r0
mov oC0, r2
