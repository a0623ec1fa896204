-- SMUX: the flip switch of each side.

getWindowSize = getWindowSize or function() return 410, 135 end

createUI = createUI or function()
  createUICommon()
  setBannerContent("nameOnly", 20, 150)
  createOSCGroup()
  local flip = newGroup("Flip")
  knobGrid(flip, {{"Flip L", "Left"}, {"Flip R", "Right"}}, 2, 0, kLabelBelow, 60)
  placeGroupsInRow({flip}, pad + windowEdgePad, contentTop())
end
