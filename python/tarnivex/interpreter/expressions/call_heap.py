"""Heap operations: `heapq.heapify`, `heapq.heappush` and `heapq.heappop` on
typed lists."""

from tarnivex.interpreter._native.expressions.call_heap import _element_type, compile_heap_call
