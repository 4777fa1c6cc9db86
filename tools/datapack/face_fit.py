#!/usr/bin/python3
"""Fits the face model (make_face_model.py) to the 2-D feature points of one photo:
head pose and action units, by damped Gauss-Newton on the reprojection error, with
the SDK's camera (R = Ry Rx Rz, perspective projection with the focal length in
half the shorter image side, y up, x toward the image's left).

Used to measure the model on real faces (face_statistics.py); the SDK fits with its
own information filter. Points 2.1, 3.5 and 3.6 are left out, as the SDK's fitter
leaves them out.
"""

import numpy as np

LEFT_OUT = ("2.1", "3.5", "3.6")
FOCUS = 3.0


def rotation(rx, ry, rz):
    cx, sx, cy, sy, cz, sz = np.cos(rx), np.sin(rx), np.cos(ry), np.sin(ry), np.cos(rz), np.sin(rz)
    ry_m = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    rx_m = np.array([[1, 0, 0], [0, cx, -sx], [0, sx, cx]])
    rz_m = np.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]])
    return ry_m @ rx_m @ rz_m


def to_projection(pixels, width, height):
    """Image pixels (x right, y down) to the projection frame."""
    ax = width / height if width > height else 1.0
    ay = height / width if height > width else 1.0
    return np.column_stack([ax * (1 - 2 * pixels[:, 0] / width), ay * (1 - 2 * pixels[:, 1] / height)])


class PointModel:
    """The model's linked points (named) at the scale the SDK loads it (pupil
    distance 0.065 m, origin between the pupils), with the action units to fit."""

    def __init__(self, face_model, names, action_units):
        self.names = [n for n in names if n in face_model.links and n not in LEFT_OUT]
        idx = [face_model.links[n] for n in self.names]
        p5, p6 = (face_model.vertices[face_model.links[n]] for n in ("3.5", "3.6"))
        self.scale = 0.065 / np.linalg.norm((p5 - p6)[:2])
        self.vertices = (face_model.vertices[idx] - (p5 + p6) / 2) * self.scale
        units = dict(face_model.action_units)
        self.units = np.array([units[n][idx] * self.scale for n in action_units])

    def project(self, params):
        shape = self.vertices + np.tensordot(params[6:], self.units, 1)
        camera = shape @ rotation(*params[:3]).T + params[3:6]
        return np.column_stack([camera[:, :2] * FOCUS / camera[:, 2:3]]), camera


def fit(model, pixels, width, height, ridge=1e-3, iterations=40):
    """Pose (rx, ry, rz, tx, ty, tz) and unit values for the points `pixels`
    (one row per model.names entry). Returns (params, residual), the residual being
    observed minus modelled, in the projection frame."""
    observed = to_projection(pixels, width, height)
    units = len(model.units)
    outer = [model.names.index(n) for n in ("3.7", "3.12")]
    seen = np.linalg.norm(observed[outer[0]] - observed[outer[1]])
    known = np.linalg.norm((model.vertices[outer[0]] - model.vertices[outer[1]])[:2])
    params = np.zeros(6 + units)
    params[1] = np.pi
    params[5] = FOCUS * known / seen
    centre = observed.mean(0)
    params[3] = -centre[0] * params[5] / FOCUS
    params[4] = centre[1] * params[5] / FOCUS
    penalty = np.r_[np.zeros(6), np.full(units, ridge)]

    def cost(p):
        r = (model.project(p)[0] - observed).ravel()
        return r @ r + penalty @ (p * p), r

    damping = 1e-3
    current, r = cost(params)
    for _ in range(iterations):
        jac = np.zeros((len(r), len(params)))
        for k in range(len(params)):
            step = np.zeros_like(params)
            step[k] = 1e-6 if k < 6 else 1e-4
            jac[:, k] = ((model.project(params + step)[0] - observed).ravel() - r) / step[k]
        normal = jac.T @ jac + np.diag(penalty)
        gradient = jac.T @ r + penalty * params
        while damping < 1e6:
            delta = np.linalg.solve(normal + damping * np.diag(np.diag(normal) + 1e-12), -gradient)
            trial, trial_r = cost(params + delta)
            if trial < current:
                params, current, r = params + delta, trial, trial_r
                damping = max(damping / 3, 1e-7)
                break
            damping *= 5
    return params, -r.reshape(-1, 2)


def residual_in_head_frame(model, params, residual):
    """The residual moved into the head's own frame (x and y; the depth of a
    residual is not seen), in the units of model.vertices."""
    _, camera = model.project(params)
    r = rotation(*params[:3])
    out = np.zeros((len(residual), 3))
    for i, (u, v) in enumerate(residual):
        z = camera[i, 2]
        out[i] = r.T @ np.array([u * z / FOCUS, v * z / FOCUS, 0.0])
    return out[:, :2]
