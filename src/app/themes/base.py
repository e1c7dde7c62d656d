"""The base class that every theme derives from.

A theme sets ``id``, ``name``, ``width`` and ``height`` (as class constants
or in ``__init__``, which takes no arguments) and implements ``render``.
Orientation-aware themes also override ``canvas_size`` and ``render_frame``.
Two optional members are used when present: ``preferred_orientation`` (an
angle applied when the theme is picked) and
``apply_slideshow_settings(settings)``.
"""

from abc import ABC, abstractmethod

__all__ = ["Theme"]


class Theme(ABC):
    id: str
    name: str
    width: int
    height: int
    description: str = ""

    @property
    def resolution_label(self) -> str:
        return f"{self.width}\u00d7{self.height}"

    def canvas_size(self, orient):
        """The logical frame size for a mounting orientation."""
        return (self.width, self.height)

    def render_frame(self, snap, now, t=0.0, *, orient=0):
        """Draws the logical frame; the host turns it for the mounting."""
        return self.render(snap, now, t)

    @abstractmethod
    def render(self, snap, now, t=0.0):
        """Returns a Pillow image of ``width`` x ``height`` pixels."""
