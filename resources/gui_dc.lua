-- DC: per side the output levels, the input's add and multiply, and the smoothing.

getWindowSize = getWindowSize or function() return 510, 220 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  local knobs = {
    {"Output Positive", "Out 0->1"}, {"Output Symmetric", "Out -1->1"}, {"Multiplier", "Multiplier"},
    {"Input Add", "Input Add"}, {"Input Multiply", "Input Mult"}, {"Smoothing", "Smooth"},
  }
  local sides = {}
  for _, side in ipairs({{"Left Channel", " L"}, {"Right Channel", " R"}}) do
    local g = newGroup(side[1])
    knobGrid(g, knobs, 3, 0, kLabelBelow, 72, kKnobRowH, side[2])
    sides[#sides + 1] = g
  end
  createOSCGroup()
  placeGroupsInRow(sides, pad + windowEdgePad, contentTop())
end
