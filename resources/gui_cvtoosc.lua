-- CV To OSC: per side the switch, threshold, rate and OSC path; the target below.

getWindowSize = getWindowSize or function() return 550, 269 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 200)
  local paths = {[" L"] = 64111, [" R"] = 64112}
  local sides = {}
  for _, side in ipairs({{"Left Channel", " L"}, {"Right Channel", " R"}}) do
    local g = newGroup(side[1])
    local pathY = 4
    addLabel(g, "OSC Path", 56, pathY + kTextFieldH + 1, "right")
    g:add(propertyTextField(paths[side[2]], "Enter OSC Path:", 60, pathY, 180, kTextFieldH + 2))
    local y = pathY + kTextFieldH + 12 + kLabelBelow
    knobGrid(g, {{"Threshold", "Threshold"}, {"Max Rate", "Max Rate"}}, 2, 80, y, 80, kKnobRowH,
             side[2])
    labelledParamButton(g, "Enable" .. side[2], "Enable", 0, y + kKnobAbove - 16, 70)
    sides[#sides + 1] = g
  end
  createOSCGroup()
  local _, bottom = placeGroupsInRow(sides, pad + windowEdgePad, contentTop())

  local y = math.min(bottom - 30, 40)
  addLabel(nil, "Target:", pad + windowEdgePad + 50, y + kTextFieldH + 2, "right")
  add(propertyTextField(64110, "Enter target address and port (e.g. 127.0.0.1:7000)",
                        pad + windowEdgePad + 56, y, 240, kTextFieldH + 2))
end
